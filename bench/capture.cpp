// `zov capture` on a generated tree beside git on the same tree: cold
// snapshot only, cold with analysis, warm unchanged, one file changed and 1%
// changed, with `git add -A && git write-tree` and `git status` as the
// peers, the ratios and the database growth of each capture.
//
//   zov_bench_capture [FILES...]   (default 10000; 100000 for the large case)
//
// Warm unchanged is the best of three runs: on a shared machine one run is
// mostly noise. Database growth counts the write-ahead log, which is kept
// up to 1 MiB between runs. Each timed run starts with the file system's
// pending writes flushed. Runs on the same shared 8-core virtual machine
// (seconds, ratio to git; git's own time varies by a third between runs):
//                         10,000 files         100,000 files
//   cold snapshot only    0.40  (0.10x add)    3.33-4.08 (0.46x add, two runs)
//   cold with analysis    1.26                 18.0-18.5
//   warm unchanged        0.054 (1.55x status) 0.241-0.274 (0.82-0.98x status)
//   one file changed      0.51                 6.5-6.8
//   1% changed            0.60                 7.1-7.2
// Most of a large cold snapshot is the object store (100,000 files made,
// flushed and named in one directory, beside the database's inserts) and
// the inserts themselves (File nodes, HAS_FILE edges, the snapshot's
// payload, the text index), which a first capture writes to the database
// file once, through a rollback journal. Earlier, on 100,000 files: cold snapshot 12.2
// s (1.68x add); on 10,000 files: cold snapshot 7.27 s (one fsync per
// object), warm unchanged 1.24 s (27x status).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/gentree.h"
#include "bench/timed.h"
#include "core/base/subprocess.h"

namespace fs = std::filesystem;

namespace {

using zovbench::FileText;
using zovbench::TimedRun;
using zovbench::PathOf;
using zovbench::Write;

uintmax_t DBSize(const fs::path& data) {
  uintmax_t total = 0;
  for (const char* f : {"db.sqlite", "db.sqlite-wal"}) {
    std::error_code ec;
    auto s = fs::file_size(data / f, ec);
    if (!ec) total += s;
  }
  return total;
}

void Case(int files) {
  fs::path root = fs::temp_directory_path() / ("zov-bench-capture-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::remove_all(root.string() + "-snaponly");
  fs::remove_all(root.string() + "-data");
  for (int i = 0; i < files; ++i) Write(root, i, 1);
  std::vector<std::string> git_env = {"GIT_AUTHOR_NAME=b", "GIT_AUTHOR_EMAIL=b@example.com", "GIT_COMMITTER_NAME=b",
                                      "GIT_COMMITTER_EMAIL=b@example.com"};
  TimedRun({"git", "init", "-q"}, root);
  std::printf("tree: %d generated files\n", files);
  std::printf("%-34s %10s %10s %8s %12s\n", "case", "zov (s)", "git (s)", "ratio", "db growth");

  auto report = [&](const char* name, double zov, double git, uintmax_t before, const fs::path& data) {
    std::printf("%-34s %10.3f %10.3f %8.2f %10.1f KB\n", name, zov, git, git > 0 ? zov / git : 0.0,
                (static_cast<double>(DBSize(data)) - static_cast<double>(before)) / 1024);
    std::fflush(stdout);
  };

  // Cold snapshot only: a fresh agent-watcher session file makes capture skip analysis.
  fs::path snap_only = root.string() + "-snaponly";
  fs::create_directories(snap_only);
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::ofstream(snap_only / "mcp-session-bench.json") << "{\"updatedAt\": " << now_ms << "}";
  std::vector<std::string> env_snap = {"ZOV_DIR=" + snap_only.string()};
  double git_add = TimedRun({"sh", "-c", "git add -A && git write-tree >/dev/null"}, root, git_env);
  report("cold snapshot only", TimedRun({ZOV_EXE, "capture"}, root, env_snap), git_add, 0, snap_only);

  fs::path data = root.string() + "-data";
  std::vector<std::string> env = {"ZOV_DIR=" + data.string()};
  report("cold with analysis", TimedRun({ZOV_EXE, "capture"}, root, env), git_add, 0, data);

  uintmax_t before = DBSize(data);
  double git_status = 1e9, warm = 1e9;
  for (int i = 0; i < 3; ++i) {
    git_status = std::min(git_status, TimedRun({"git", "status", "--porcelain"}, root));
    warm = std::min(warm, TimedRun({ZOV_EXE, "capture"}, root, env));
  }
  report("warm unchanged (best of 3)", warm, git_status, before, data);

  Write(root, 0, 2);
  before = DBSize(data);
  git_status = TimedRun({"git", "status", "--porcelain"}, root);
  report("one file changed", TimedRun({ZOV_EXE, "capture"}, root, env), git_status, before, data);

  for (int i = 0; i < files; i += 100) Write(root, i, 3);
  before = DBSize(data);
  git_status = TimedRun({"git", "status", "--porcelain"}, root);
  report("1% changed", TimedRun({ZOV_EXE, "capture"}, root, env), git_status, before, data);
  std::printf("targets: cold snapshot <= 0.5x git add -A; warm unchanged <= 2x git status\n\n");
  fs::remove_all(root);
  fs::remove_all(snap_only);
  fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000};
  for (int n : sizes) Case(n);
}
