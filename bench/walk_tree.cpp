// Walks and hashes a tree of about 10,000 files with the directory source,
// cold (no stat cache) and warm (cache of the previous run), beside
// `git add -A && git write-tree` (cold, no index) and `git status` (warm) on
// the same tree, and prints the ratios.
//
//   zov_bench_walk_tree [SOURCE_DIR [COPIES]]   (default /usr/lib/python3.11, 8)
//
// The tree is laid out under a temporary directory with `cp -a`, so files
// keep their old modification times and the stat cache may vouch for them.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/subprocess.h"
#include "engine/cache/statcache.h"
#include "engine/dirio/dirio.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zov::engine;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

zov::RunResult Git(const fs::path& repo, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", repo.string()});
  auto r = zov::Run({.argv = args, .env = {"GIT_CONFIG_NOSYSTEM=1", "GIT_OPTIONAL_LOCKS=0"}});
  if (!r.Ok()) std::fprintf(stderr, "git %s failed: %s\n", args[3].c_str(), r.err.c_str());
  return r;
}

// Best of a few runs, to keep scheduler noise out of the figure.
template <typename F>
double Best(int runs, F f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path source = argc > 1 ? argv[1] : "/usr/lib/python3.11";
  int copies = argc > 2 ? std::stoi(argv[2]) : 8;
  fs::path base = fs::temp_directory_path() / ("zov-bench-walk-" + std::to_string(::getpid()));
  fs::path tree = base / "tree", data = base / "data";
  fs::create_directories(tree);
  fs::create_directories(data);
  for (int i = 0; i < copies; ++i) {
    auto r = zov::Run({.argv = {"cp", "-a", source.string(), (tree / ("copy" + std::to_string(i))).string()}});
    if (!r.Ok()) {
      std::fprintf(stderr, "copying %s: %s\n", source.c_str(), r.err.c_str());
      return 1;
    }
  }
  Git(tree, {"init", "-q"});

  size_t files = 0;
  double cold = Best(3, [&] {
    fs::remove(data / "statcache.bin");
    auto t0 = Clock::now();
    auto cache = cache::LoadStatCache(data.string());
    auto src = dirio::OpenDirectory(tree.string(), dirio::WithStatCache(*cache));
    cache->Save(data.string());
    files = src->GetFiles().size();
    return Seconds(t0);
  });
  double warm = Best(5, [&] {
    auto t0 = Clock::now();
    auto cache = cache::LoadStatCache(data.string());
    auto src = dirio::OpenDirectory(tree.string(), dirio::WithStatCache(*cache));
    cache->Save(data.string());
    return Seconds(t0);
  });
  double git_cold = Best(3, [&] {
    fs::remove(tree / ".git/index");
    auto t0 = Clock::now();
    Git(tree, {"add", "-A"});
    Git(tree, {"write-tree"});
    return Seconds(t0);
  });
  double git_warm = Best(5, [&] {
    auto t0 = Clock::now();
    Git(tree, {"status", "--porcelain"});
    return Seconds(t0);
  });

  std::printf("tree: %zu files in %d copies of %s, %u read workers\n", files, copies, source.c_str(),
              dirio::ReadWorkers());
  std::printf("cold  zov %.3f s   git add -A && git write-tree %.3f s   ratio %.2f (target <= 1.5)\n", cold,
              git_cold, cold / git_cold);
  std::printf("warm  zov %.3f s   git status %.3f s   ratio %.2f (target <= 3)\n", warm, git_warm, warm / git_warm);
  fs::remove_all(base);
  return 0;
}
