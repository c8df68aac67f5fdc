// Parses every SQL, PHP or C# file under a directory with AnalyzeFull on one
// thread and prints files/s and MB/s beside those of ctags over the same
// files (`ctags --languages=<Lang> -f /dev/null`), best of three runs each.
//
//   zov_bench_parse_sql_php_cs sql [DIR]   (default /usr/share/postgresql)
//   zov_bench_parse_sql_php_cs php [DIR]   (default /usr/share/php)
//   zov_bench_parse_sql_php_cs cs DIR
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

// One benchmarkable language. key goes to AnalyzeFull and is matched against argv[1]; ctags is the
// name given to --languages; ext is compared with the path's extension, dot included and
// case-sensitive; dir is the default root, where an empty one means the user must name a
// directory.
struct Lang {
  const char* key;
  const char* ctags;
  const char* ext;
  const char* dir;
};

// The cs row has no default directory, so main exits with status 2 unless a DIR argument follows
// it.
const Lang kLangs[] = {
    {"sql", "SQL", ".sql", "/usr/share/postgresql"},
    {"php", "PHP", ".php", "/usr/share/php"},
    {"cs", "C#", ".cs", ""},
};

// Both rates share one duration: for example, 500 files of 2,000,000 bytes in 0.5 s print 1000
// files/s and 4.00 MB/s.
void Row(const char* who, size_t files, uint64_t bytes, double secs) {
  std::printf("%-6s %8.0f files/s  %7.2f MB/s  (%.3f s)\n", who, files / secs, bytes / 1e6 / secs, secs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s sql|php|cs [DIR]\n", argv[0]);
    return 2;
  }
  const Lang* lang = nullptr;
  for (const Lang& l : kLangs) {
    if (std::string_view(argv[1]) == l.key) lang = &l;
  }
  if (!lang) {
    std::fprintf(stderr, "unknown language %s (sql, php or cs)\n", argv[1]);
    return 2;
  }
  // An explicit DIR wins over the row's default; for cs with no DIR the path is empty and the
  // check below stops.
  fs::path root = argc > 2 ? argv[2] : lang->dir;
  if (root.empty()) {
    std::fprintf(stderr, "give a directory of %s files\n", lang->ext);
    return 2;
  }

  std::vector<std::string> files;
  uint64_t bytes = 0;
  std::error_code ec;
  // With the error_code overloads a root that cannot be opened ends the walk at once, and the
  // empty list then exits with status 1 instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so the is_symlink test is what keeps links to regular files
    // out of the list.
    if (it->path().extension() == lang->ext && it->is_regular_file(ec) && !it->is_symlink(ec)) {
      files.push_back(it->path().string());
      // MB/s uses these sizes taken during the walk, not the lengths of the texts read later.
      bytes += it->file_size(ec);
    }
  }
  // Sorting fixes the parse order and the ctags list order, so repeated runs do the same work.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no %s files under %s\n", lang->ext, root.c_str());
    return 1;
  }
  std::fprintf(stderr, "parsing %zu %s files, %.1f MB under %s\n", files.size(), lang->ext, bytes / 1e6, root.c_str());

  std::vector<std::string> texts;
  // A file that cannot be read becomes an empty text, so texts stays aligned with files and the
  // file count in the rates does not change.
  for (const auto& f : files) texts.push_back(zov::ReadFileIfExists(f).value_or(""));

  auto best = [](auto run) {
    double b = run();
    for (int i = 0; i < 2; i++) b = std::min(b, run());
    return b;
  };
  size_t symbols = 0;
  // The parser is built inside each run, so its construction is part of every timing; symbols is
  // reset so the figure printed is one run's count, not the sum of three.
  double ours = best([&] {
    zov::core::parse::Parser p = zov::core::parse::NewParser();
    symbols = 0;
    auto t0 = Clock::now();
    for (const std::string& text : texts) symbols += p.AnalyzeFull(text, lang->key).Symbols.size();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  });
  std::fprintf(stderr, "found %zu symbols\n", symbols);

  // The pid keeps concurrent runs from sharing a list; ctags reads it through -L, one path per
  // line, and -f /dev/null discards its output.
  fs::path list = fs::temp_directory_path() / ("zov-bench-parse-langs-" + std::to_string(::getpid()));
  std::string names;
  for (const auto& f : files) names += f + "\n";
  zov::WriteFileAtomic(list.string(), names);
  // One failing run out of three clears the flag for good, because a failed run is still timed and
  // could be the minimum.
  bool ctags_ok = true;
  double ctags = best([&] {
    auto t0 = Clock::now();
    auto r = zov::Run({.argv = {"ctags", std::string("--languages=") + lang->ctags, "-f", "/dev/null", "-L",
                                list.string()}});
    if (!r.Ok()) {
      std::fprintf(stderr, "ctags failed: %s\n", r.err.c_str());
      ctags_ok = false;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  });
  fs::remove(list, ec);

  Row("zov", files.size(), bytes, ours);
  if (ctags_ok) {
    Row("ctags", files.size(), bytes, ctags);
    // Below 1 means zov was faster: 0.2 s against 0.4 s prints 0.50.
    std::printf("time ratio zov/ctags: %.2f\n", ours / ctags);
  }
  return 0;
}
