// Merges every JavaScript file under a directory three ways and prints
// merges/s and the slowest file beside `git merge-file -p` on the same
// triples. Each triple is the file as base, the file with one line changed
// near its start as left, and with one line changed near its end as right,
// so both tools see non-overlapping edits on both sides of every file.
//
//   zov_bench_merge3way [DIR] [MAX_FILES]   (default npm's own tree, 400 files)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/merge/merge.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// text with a comment line added after line n (counted from 0).
std::string EditAt(const std::string& text, size_t n, const char* tag) {
  size_t pos = 0;
  for (size_t i = 0; i <= n && pos != std::string::npos; ++i) {
    pos = text.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) pos = text.size();
  return text.substr(0, pos) + "// " + tag + "\n" + text.substr(pos);
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? argv[1] : "/usr/lib/node_modules/npm";
  size_t max_files = argc > 2 ? std::stoul(argv[2]) : 400;
  struct Triple {
    std::string path, base, left, right;
  };
  std::vector<Triple> triples;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator() && triples.size() < max_files; ++it) {
    if (!it->is_regular_file() || it->path().extension() != ".js") continue;
    std::string text = zov::ReadFile(it->path().string());
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    if (lines < 20) continue;
    triples.push_back({it->path().string(), text, EditAt(text, lines / 5, "left"), EditAt(text, lines * 4 / 5, "right")});
  }
  if (triples.empty()) {
    std::fprintf(stderr, "no JavaScript files of 20 lines or more under %s\n", root.c_str());
    return 1;
  }

  zov::core::merge::Merger merger = zov::core::merge::NewMerger();
  size_t clean = 0;
  double worst = 0;
  std::string worst_path;
  auto start = Clock::now();
  for (const Triple& t : triples) {
    auto one = Clock::now();
    auto r = merger.MergeFiles({{t.path, t.base}}, {{t.path, t.left}}, {{t.path, t.right}}, "js");
    double s = Seconds(one);
    if (s > worst) worst = s, worst_path = t.path;
    clean += r.Success;
  }
  double ours = Seconds(start);

  fs::path dir = fs::temp_directory_path() / ("zov-bench-merge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  size_t git_clean = 0;
  double git_worst = 0;
  start = Clock::now();
  for (const Triple& t : triples) {
    zov::WriteFileAtomic((dir / "b").string(), t.base);
    zov::WriteFileAtomic((dir / "l").string(), t.left);
    zov::WriteFileAtomic((dir / "r").string(), t.right);
    auto one = Clock::now();
    auto r = zov::Run(zov::RunOptions{
        .argv = {"git", "merge-file", "-p", (dir / "l").string(), (dir / "b").string(), (dir / "r").string()}});
    git_worst = std::max(git_worst, Seconds(one));
    git_clean += r.exit_code == 0;
  }
  double git = Seconds(start);
  fs::remove_all(dir);

  std::printf("files            %zu\n", triples.size());
  std::printf("zov merges/s     %.1f  (clean %zu, worst %.2f ms: %s)\n", triples.size() / ours, clean, worst * 1e3,
              worst_path.c_str());
  std::printf("git merge-file/s %.1f  (clean %zu, worst %.2f ms, one process per merge)\n", triples.size() / git,
              git_clean, git_worst * 1e3);
  std::printf("ratio zov/git    %.2f\n", git / ours);
  return 0;
}
