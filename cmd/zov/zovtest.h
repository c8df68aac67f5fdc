// Test support for the tests that drive the built zov program: a temporary
// directory, a clean environment and runs of the program on pipes or on a
// pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/subprocess.h"

namespace zovtest {

namespace fs = std::filesystem;

inline const std::string kZov = ZOV_BINARY_DIR "/cmd/zov/zov";

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zov-cmd-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((fs::path(path_) / name).parent_path());
    std::ofstream(fs::path(path_) / name) << text;
  }

 private:
  std::string path_;
};

// Environment for a run: a private home, none of the switches that change
// the output unless a case sets them.
inline std::vector<std::string> BaseEnv(const TempDir& dir) {
  return {"HOME=" + dir.path(), "ZOV_DATA_DIR=" + dir.path() + "/home-zov", "NO_COLOR", "ZOV_VERBOSE", "ZOV_DIR",
          "ZOV_PROVIDER", "GIT_DIR", "GIT_CEILING_DIRECTORIES=" + fs::path(dir.path()).parent_path().string()};
}

inline zov::RunResult Zov(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {kZov};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> full_env = BaseEnv(dir);
  full_env.insert(full_env.end(), env.begin(), env.end());
  return zov::Run({.argv = argv, .dir = dir.path(), .env = full_env, .timeout = std::chrono::seconds(30)});
}

// Environment for git in a test repository: a fixed identity, no system or
// user configuration.
inline std::vector<std::string> GitEnv(const TempDir& d) {
  return {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.com", "GIT_COMMITTER_NAME=t",
          "GIT_COMMITTER_EMAIL=t@example.com", "GIT_CONFIG_NOSYSTEM=1", "HOME=" + d.path()};
}

// A zov run's environment with git's fixed identity added, for runs that
// make commits (hooks, imports).
inline std::vector<std::string> ZovGitEnv(const TempDir& d) {
  std::vector<std::string> env = BaseEnv(d);
  for (std::string& e : GitEnv(d))
    if (!e.starts_with("HOME=")) env.push_back(std::move(e));
  return env;
}

// Runs git in the directory; a failure fails the test. Returns its output.
inline std::string Git(const TempDir& d, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  zov::RunResult r = zov::Run({.argv = args, .dir = d.path(), .env = GitEnv(d)});
  EXPECT_TRUE(r.Ok()) << r.err;
  return r.out;
}

inline void Commit(const TempDir& d, const std::string& msg) {
  Git(d, {"add", "-A"});
  Git(d, {"commit", "-q", "-m", msg});
}

// Runs zov with its standard streams on a pseudo-terminal; returns what it wrote.
inline std::string ZovOnTerminal(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {}) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) _exit(127);
    std::vector<std::string> all = BaseEnv(dir);
    all.insert(all.end(), env.begin(), env.end());
    for (const auto& e : all) {
      auto eq = e.find('=');
      if (eq == std::string::npos) ::unsetenv(e.c_str());
      else ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv = {const_cast<char*>(kZov.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kZov.c_str(), argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child has closed the terminal
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return out;
}

}  // namespace zovtest
