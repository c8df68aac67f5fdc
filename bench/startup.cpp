// Start-up cost of zov: runs `zov version` and `zov --version` many times and
// prints the mean wall time per run beside that of `git --version`, then the
// in-process share: building the command tree and parsing one command line.
//
//   zov_bench_startup [RUNS]    (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/app.h"
#include "core/base/subprocess.h"

using Clock = std::chrono::steady_clock;

namespace {

// Mean milliseconds per run of argv; the exit status does not matter here.
double MeanMs(const std::vector<std::string>& argv, int runs) {
  zov::Run({.argv = argv});  // warm the page cache
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) zov::Run({.argv = argv});
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  if (runs <= 0) runs = 200;
  const std::string zov = ZOV_EXE;
  double git = MeanMs({"git", "--version"}, runs);
  double version = MeanMs({zov, "version"}, runs);
  double flag = MeanMs({zov, "--version"}, runs);
  std::printf("runs: %d\n", runs);
  std::printf("git --version     %7.3f ms\n", git);
  std::printf("zov version       %7.3f ms   (%.2fx git)\n", version, version / git);
  std::printf("zov --version     %7.3f ms   (%.2fx git)\n", flag, flag / git);

  const int builds = 1000;
  auto t0 = Clock::now();
  for (int i = 0; i < builds; ++i) {
    zov::cli::Command root = zov::cli::BuildRootCommand();
    auto parsed = zov::cli::Parse(root, {"version"});
    if (parsed.command == nullptr) return 1;
  }
  double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / builds;
  std::printf("command tree build + parse: %.1f us\n", us);
  return 0;
}
