// Parses the files of one language with AnalyzeFull on one thread and prints
// files/s and MB/s beside `ctags --languages=<L> -f /dev/null` over the same
// files, for each language in the table below whose tree is present.
//
//   zov_bench_parse_languages [KEY [DIR]]   (default: every row, its own tree)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/parse/parser.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Language {
  const char* key;    // our language key
  const char* ctags;  // ctags' language name
  const char* ext;
  const char* root;  // a Debian-packaged tree of real code
};

const Language kLanguages[] = {
    {"py", "Python", ".py", "/usr/lib/python3.11"},
    {"go", "Go", ".go", "/usr/share/go-1.19/src"},  // golang-1.19-src
};

struct Totals {
  uint64_t symbols = 0, imports = 0, calls = 0, exports = 0;
};

double RunOurs(const std::vector<std::string>& data, const char* key, Totals& t) {
  zov::core::parse::Parser p = zov::core::parse::NewParser();
  t = {};
  auto t0 = Clock::now();
  for (const std::string& d : data) {
    zov::core::parse::FullAnalysis a = p.AnalyzeFull(d, key);
    t.symbols += a.Symbols.size();
    t.imports += a.Calls.Imports.size();
    t.calls += a.Calls.Calls.size();
    t.exports += a.Calls.Exports.size();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds, or a negative value when ctags is missing or fails.
double RunCtags(const fs::path& list, const char* language) {
  auto t0 = Clock::now();
  auto r = zov::Run({.argv = {"ctags", std::string("--languages=") + language, "-f", "/dev/null", "-L", list.string()}});
  if (!r.Ok()) {
    std::fprintf(stderr, "ctags failed: %s\n", r.err.c_str());
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Row(const char* who, const char* key, size_t files, uint64_t bytes, double secs) {
  std::printf("%-3s %-6s %8.0f files/s  %7.2f MB/s  (%.3f s)\n", key, who, files / secs, bytes / 1e6 / secs, secs);
}

void Bench(const Language& lang, const fs::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == lang.ext && it->is_regular_file(ec) && !it->is_symlink(ec)) {
      files.push_back(it->path().string());
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "%s: no %s files under %s, skipped\n", lang.key, lang.ext, root.c_str());
    return;
  }
  std::vector<std::string> data;
  uint64_t bytes = 0;
  std::string list;
  for (const std::string& f : files) {
    if (auto d = zov::ReadFileIfExists(f)) {
      bytes += d->size();
      data.push_back(std::move(*d));
      list += f + "\n";
    }
  }
  std::fprintf(stderr, "%s: %zu files, %.1f MB under %s\n", lang.key, data.size(), bytes / 1e6, root.c_str());

  // Each figure is the best of three runs: the machine may be shared.
  auto best = [](auto run) {
    double b = run();
    for (int i = 0; i < 2; i++) b = std::min(b, run());
    return b;
  };
  Totals t;
  double ours = best([&] { return RunOurs(data, lang.key, t); });
  std::fprintf(stderr, "%s: found %llu symbols, %llu imports, %llu exports, %llu calls\n", lang.key,
               static_cast<unsigned long long>(t.symbols), static_cast<unsigned long long>(t.imports),
               static_cast<unsigned long long>(t.exports), static_cast<unsigned long long>(t.calls));

  fs::path list_path = fs::temp_directory_path() / ("zov-bench-langs-" + std::to_string(::getpid()));
  zov::WriteFileAtomic(list_path.string(), list);
  double ctags = best([&] { return RunCtags(list_path, lang.ctags); });
  fs::remove(list_path, ec);

  Row("zov", lang.key, data.size(), bytes, ours);
  if (ctags > 0) {
    Row("ctags", lang.key, data.size(), bytes, ctags);
    std::printf("%-3s time ratio zov/ctags: %.2f\n", lang.key, ours / ctags);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("zov: AnalyzeFull (parse, symbols, imports, exports, calls) on one thread; ctags: one process\n");
  for (const Language& lang : kLanguages) {
    if (argc > 1 && lang.key != std::string(argv[1])) continue;
    Bench(lang, argc > 2 ? fs::path(argv[2]) : fs::path(lang.root));
  }
  return 0;
}
