// Running child processes: an argument vector (never a shell string), an
// optional time-out, captured output, and a process group of its own so a
// time-out ends the child and everything it started.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zov {

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::string dir;                // working directory; empty keeps ours
  // "NAME=value" entries laid over the inherited environment (or over an
  // empty one with clear_env); "NAME" alone removes NAME.
  std::vector<std::string> env;
  bool clear_env = false;
  std::string input;                       // written to the child's stdin
  std::chrono::milliseconds timeout{0};    // 0: none
  bool merge_stderr = false;               // stderr goes to out
};

struct RunResult {
  int exit_code = -1;    // -1 when ended by a signal
  int signal = 0;        // the ending signal, or 0
  bool timed_out = false;
  std::string out;
  std::string err;

  bool Ok() const { return exit_code == 0 && !timed_out; }
};

// Runs the command to completion. Throws zov::Error when it cannot be
// started (the message names the program); a non-zero exit is a result.
RunResult Run(const RunOptions& options);

}  // namespace zov
