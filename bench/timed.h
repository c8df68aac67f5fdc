// One timed run of a program, for the benchmarks that set zov beside git.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/subprocess.h"

namespace zovbench {

// Seconds the program took in dir, with env laid over ours; a failure is
// reported on stderr and still timed. Writes still pending from earlier
// steps (the generated tree, the previous run's files) reach the disk
// first and are charged to no run: a run that flushes the file system,
// as a capture does before naming its objects, would pay for them.
inline double TimedRun(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                       const std::vector<std::string>& env = {}) {
  ::sync();
  auto t0 = std::chrono::steady_clock::now();
  zov::RunResult r = zov::Run({.argv = argv, .dir = dir.string(), .env = env, .timeout = std::chrono::minutes(30)});
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r.Ok()) std::fprintf(stderr, "%s failed: %s%s\n", argv[0].c_str(), r.out.c_str(), r.err.c_str());
  return s;
}

}  // namespace zovbench
