// `zov status --json` and `zov diff --name-only` on a warm generated tree
// beside `git status` and `git diff --name-only` on the same tree: unchanged,
// then with one file modified. Each figure is the median of several runs.
//
//   zov_bench_history [FILES...]   (default 10000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/gentree.h"
#include "bench/timed.h"
#include "core/base/subprocess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 7;

using zovbench::FileText;
using zovbench::TimedRun;
using zovbench::PathOf;
using zovbench::Write;

double Median(const std::vector<std::string>& argv, const fs::path& dir, const std::vector<std::string>& env = {}) {
  std::vector<double> t;
  for (int i = 0; i < kRuns; ++i) t.push_back(TimedRun(argv, dir, env));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void Case(int files) {
  fs::path root = fs::temp_directory_path() / ("zov-bench-history-" + std::to_string(::getpid()));
  fs::path data = root.string() + "-data";
  fs::remove_all(root);
  fs::remove_all(data);
  for (int i = 0; i < files; ++i) Write(root, i, 1);
  std::vector<std::string> git_env = {"GIT_AUTHOR_NAME=b", "GIT_AUTHOR_EMAIL=b@example.com", "GIT_COMMITTER_NAME=b",
                                      "GIT_COMMITTER_EMAIL=b@example.com"};
  TimedRun({"git", "init", "-q"}, root, git_env);
  TimedRun({"sh", "-c", "git add -A && git commit -q -m base"}, root, git_env);

  // The snapshot without analysis (a fresh agent-watcher session makes
  // capture skip it): status and diff read only files and digests.
  fs::create_directories(data);
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::ofstream(data / "mcp-session-bench.json") << "{\"updatedAt\": " << now_ms << "}";
  std::vector<std::string> env = {"ZOV_DIR=" + data.string()};
  TimedRun({ZOV_EXE, "capture"}, root, env);
  // Past the racy window of the digest cache, then one run to warm it.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  TimedRun({ZOV_EXE, "status", "--json"}, root, env);
  TimedRun({"git", "status", "--porcelain"}, root, git_env);

  std::printf("tree: %d generated files, median of %d runs\n", files, kRuns);
  std::printf("%-40s %10s %10s %8s\n", "case", "zov (s)", "git (s)", "ratio");
  auto report = [](const char* name, double zov, double git) {
    std::printf("%-40s %10.3f %10.3f %8.2f\n", name, zov, git, git > 0 ? zov / git : 0.0);
    std::fflush(stdout);
  };
  report("status --json, unchanged", Median({ZOV_EXE, "status", "--json"}, root, env),
         Median({"git", "status", "--porcelain"}, root, git_env));
  report("diff --name-only, unchanged", Median({ZOV_EXE, "diff", "--name-only", "--force"}, root, env),
         Median({"git", "diff", "--name-only"}, root, git_env));

  Write(root, 0, 2);
  report("status --json, one file modified", Median({ZOV_EXE, "status", "--json"}, root, env),
         Median({"git", "status", "--porcelain"}, root, git_env));
  report("diff --name-only, one file modified", Median({ZOV_EXE, "diff", "--name-only", "--force"}, root, env),
         Median({"git", "diff", "--name-only"}, root, git_env));
  std::printf("target: within 3x of git\n\n");
  fs::remove_all(root);
  fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000};
  for (int n : sizes) Case(n);
}
