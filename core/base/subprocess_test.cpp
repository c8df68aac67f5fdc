/*
 * Runs real programs from PATH through Run to check output capture, exit codes, stdin feeding,
 * environment and directory handling, time-outs and start failures.
 */
#include "core/base/subprocess.h"

#include <gtest/gtest.h>

#include "core/base/error.h"

namespace zov {
namespace {

using namespace std::chrono_literals;

TEST(Subprocess, CapturesOutputExitCodeAndInput) {
  // cat echoes the input back, which shows stdin was written and then closed so cat could see end
  // of file.
  auto r = zov::Run({.argv = {"sh", "-c", "cat; echo err >&2; exit 3"}, .input = "hello\n"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.Ok());
}

TEST(Subprocess, ArgumentsAreNotReinterpreted) {
  auto r = zov::Run({.argv = {"printf", "%s|", "a b", "$(echo x)", ";rm -rf /"}});
  EXPECT_TRUE(r.Ok());
  // Each argument reaches printf as one literal string; no shell expands or splits it.
  EXPECT_EQ(r.out, "a b|$(echo x)|;rm -rf /|");
}

TEST(Subprocess, EnvironmentAndDirectory) {
  ::setenv("ZOV_SUBPROCESS_DROP", "1", 1);
  // The variable is set in this process to show that a bare name in env removes an inherited
  // value.
  auto r = zov::Run({.argv = {"sh", "-c", "pwd; echo \"$ZOV_X\"; echo \"${ZOV_SUBPROCESS_DROP:-unset}\""},
                .dir = "/tmp",
                .env = {"ZOV_X=set", "ZOV_SUBPROCESS_DROP"}});
  EXPECT_EQ(r.out, "/tmp\nset\nunset\n");
}

TEST(Subprocess, TimeoutKillsTheWholeGroup) {
  // The grandchild keeps stdout open; only killing the group ends the wait.
  auto start = std::chrono::steady_clock::now();
  // Killing the group stops both sleeps, and the shell dies of SIGKILL, so signal reports it.
  auto r = zov::Run({.argv = {"sh", "-c", "sleep 30 & sleep 30"}, .timeout = 300ms});
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(Subprocess, LargeInputAndOutputDoNotDeadlock) {
  // 4 MiB is far larger than a pipe buffer, so cat would stall writing output if Run did not read
  // while it writes input.
  std::string big(4 << 20, 'z');
  EXPECT_TRUE(zov::Run({.argv = {"true"}, .input = big}).Ok());  // unread input is not fatal
  auto r = zov::Run({.argv = {"cat"}, .input = big});
  EXPECT_EQ(r.out.size(), big.size());
}

TEST(Subprocess, StartFailuresAreErrors) {
  try {
    zov::Run({.argv = {"zov-no-such-program-xyz"}});
    FAIL();
  } catch (const Error& e) {
    // The text comes from strerror of the spawn result for a program not found on PATH.
    EXPECT_EQ(e.Message(), "starting zov-no-such-program-xyz: No such file or directory");
  }
  // Here the program exists, so the failure is the directory's. An empty argv throws before
  // anything starts.
  EXPECT_THROW(zov::Run({.argv = {"true"}, .dir = "/no/such/dir"}), Error);
  EXPECT_THROW(zov::Run({}), Error);
}

}  // namespace
}  // namespace zov
