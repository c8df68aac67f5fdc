// Parses every file of one language under a directory with symbols,
// imports, exports and calls (AnalyzeFull), on one thread and on all cores
// with one Parser per thread, and prints files/s and MB/s beside those of
// `ctags --languages=<Lang> -f /dev/null` over the same files (one process,
// then one process per core over equal shares).
//
//   zov_bench_parse js|py|go|sql|php|cs|rb|rs [DIR] [THREADS]
//
// Each language has a default tree that Debian ships (C# has none: give DIR).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/parse/parser.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zov::core::parse::FullAnalysis;
using zov::core::parse::Grammar;
using zov::core::parse::GrammarLanguage;
using zov::core::parse::NewParser;
using zov::core::parse::Parser;

namespace {

struct Lang {
  const char* key;
  Grammar grammar;
  const char* ctags;
  std::vector<std::string> exts;
  std::vector<fs::path> roots;  // default trees
};
Lang lang;

const Lang kLanguages[] = {
    {"js", Grammar::JavaScript, "JavaScript", {".js", ".jsx", ".mjs"}, {"/usr/lib/node_modules/npm"}},
    {"py", Grammar::Python, "Python", {".py"}, {"/usr/lib/python3.11"}},
    {"go", Grammar::Go, "Go", {".go"}, {"/usr/share/go-1.19/src"}},
    {"sql", Grammar::SQL, "SQL", {".sql"}, {"/usr/share/postgresql"}},
    {"php", Grammar::PHP, "PHP", {".php"}, {"/usr/share/php"}},
    {"cs", Grammar::CSharp, "C#", {".cs"}, {}},
    {"rb", Grammar::Ruby, "Ruby", {".rb"}, {"/usr/lib/ruby", "/usr/share/rubygems-integration/all/gems"}},
    {"rs", Grammar::Rust, "Rust", {".rs"}, {"/usr/share/cargo/registry"}},
};

struct Totals {
  uint64_t symbols = 0, imports = 0, calls = 0, exports = 0, bytes = 0;
};

// Parses the files whose index the shared counter hands out; returns seconds.
// With parse_only, tree-sitter alone builds and drops the tree: the share of
// the time that extraction adds.
double RunOurs(const std::vector<std::string>& files, unsigned threads, Totals& totals, bool parse_only = false) {
  std::atomic<size_t> next{0};
  std::vector<Totals> per(threads);
  auto work = [&](unsigned t) {
    Parser p = NewParser();
    TSParser* raw = ts_parser_new();
    ts_parser_set_language(raw, GrammarLanguage(lang.grammar));
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      auto data = zov::ReadFileIfExists(files[i]);
      if (!data) continue;
      per[t].bytes += data->size();
      if (parse_only) {
        ts_tree_delete(ts_parser_parse_string(raw, nullptr, data->data(), static_cast<uint32_t>(data->size())));
        continue;
      }
      FullAnalysis a = p.AnalyzeFull(*data, lang.key);
      per[t].symbols += a.Symbols.size();
      per[t].imports += a.Calls.Imports.size();
      per[t].calls += a.Calls.Calls.size();
      per[t].exports += a.Calls.Exports.size();
    }
    ts_parser_delete(raw);
  };
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; t++) pool.emplace_back(work, t);
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  totals = {};
  for (const Totals& p : per) {
    totals.symbols += p.symbols;
    totals.imports += p.imports;
    totals.calls += p.calls;
    totals.exports += p.exports;
    totals.bytes += p.bytes;
  }
  return secs;
}

// ctags over the files in `procs` parallel processes, each given an equal
// share through a list file; returns seconds, or a negative value on failure.
double RunCtags(const std::vector<std::string>& files, unsigned procs, const fs::path& tmp) {
  std::vector<fs::path> lists;
  for (unsigned k = 0; k < procs; k++) {
    std::string list;
    for (size_t i = k; i < files.size(); i += procs) list += files[i] + "\n";
    fs::path path = tmp / ("files." + std::to_string(k));
    zov::WriteFileAtomic(path.string(), list);
    lists.push_back(path);
  }
  std::atomic<bool> ok{true};
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (const fs::path& list : lists) {
    pool.emplace_back([&, list] {
      auto r = zov::Run({.argv = {"ctags", std::string("--languages=") + lang.ctags, "-f", "/dev/null", "-L", list.string()}});
      if (!r.Ok()) {
        std::fprintf(stderr, "ctags failed: %s\n", r.err.c_str());
        ok = false;
      }
    });
  }
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return ok ? secs : -1;
}

void Row(const char* who, unsigned threads, size_t files, uint64_t bytes, double secs) {
  std::printf("%-6s %3u thread%s  %8.0f files/s  %7.2f MB/s  (%.3f s)\n", who, threads, threads == 1 ? " " : "s",
              files / secs, bytes / 1e6 / secs, secs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string key = argc > 1 ? argv[1] : "";
  auto found = std::find_if(std::begin(kLanguages), std::end(kLanguages), [&](const Lang& l) { return key == l.key; });
  if (found == std::end(kLanguages)) {
    std::fprintf(stderr, "usage: zov_bench_parse js|py|go|sql|php|cs|rb|rs [DIR] [THREADS]\n");
    return 2;
  }
  lang = *found;
  std::vector<fs::path> roots = lang.roots;
  if (argc > 2) roots = {argv[2]};
  if (roots.empty()) {
    std::fprintf(stderr, "no default tree for %s: give DIR\n", lang.key);
    return 2;
  }
  unsigned cores = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : std::max(1u, std::thread::hardware_concurrency());

  std::vector<std::string> files;
  uint64_t bytes = 0;
  std::error_code ec;
  for (const fs::path& root : roots) {
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string ext = it->path().extension().string();
      bool wanted = std::find(lang.exts.begin(), lang.exts.end(), ext) != lang.exts.end();
      if (wanted && it->is_regular_file(ec) && !it->is_symlink(ec)) {
        files.push_back(it->path().string());
        bytes += it->file_size(ec);
      }
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no %s files found\n", lang.ctags);
    return 1;
  }
  std::fprintf(stderr, "parsing %zu %s files, %.1f MB\n", files.size(), lang.ctags, bytes / 1e6);

  // Warm the page cache so every run reads from memory.
  for (const auto& f : files) (void)zov::ReadFileIfExists(f);

  // Each figure is the best of three runs: the machine may be shared.
  auto best = [](auto run) {
    double b = run();
    for (int i = 0; i < 2; i++) b = std::min(b, run());
    return b;
  };
  Totals totals;
  double ours1 = best([&] { return RunOurs(files, 1, totals); });
  std::fprintf(stderr, "found %llu symbols, %llu imports, %llu exports, %llu calls\n",
               static_cast<unsigned long long>(totals.symbols), static_cast<unsigned long long>(totals.imports),
               static_cast<unsigned long long>(totals.exports), static_cast<unsigned long long>(totals.calls));
  double oursN = best([&] { return RunOurs(files, cores, totals); });
  Totals ignored;
  double tree1 = best([&] { return RunOurs(files, 1, ignored, true); });

  fs::path tmp = fs::temp_directory_path() / ("zov-bench-parse-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  double ctags1 = best([&] { return RunCtags(files, 1, tmp); });
  double ctagsN = best([&] { return RunCtags(files, cores, tmp); });
  fs::remove_all(tmp, ec);

  std::printf("tree: tree-sitter's parse alone; zov: AnalyzeFull (parse, symbols, imports, exports, calls)\n");
  Row("tree", 1, files.size(), bytes, tree1);
  Row("zov", 1, files.size(), bytes, ours1);
  if (ctags1 > 0) Row("ctags", 1, files.size(), bytes, ctags1);
  Row("zov", cores, files.size(), bytes, oursN);
  if (ctagsN > 0) Row("ctags", cores, files.size(), bytes, ctagsN);
  if (ctags1 > 0 && ctagsN > 0) {
    std::printf("time ratio zov/ctags: %.2f on 1 thread, %.2f on %u\n", ours1 / ctags1, oursN / ctagsN, cores);
  }
  return 0;
}
