/*
 * Runs a child process through posix_spawnp with pipes for stdin, stdout and stderr. One poll loop
 * then feeds input and collects output until both output pipes reach end of file or the time-out
 * passes. Beforehand, BuildEnv merges the inherited environment with the caller's overrides. A
 * start failure becomes an error naming the program and, when it applies, the directory.
 * Afterwards the child is reaped with waitpid, and its exit code or ending signal goes into the
 * result.
 */
#include "core/base/subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/error.h"

extern char** environ;

namespace zov {

namespace {

// Both ends are close-on-exec, so the child keeps only the ends duplicated onto 0, 1 and 2. The
// destructor closes whatever is still open, also when Run throws.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(fmt::format("creating pipe: {}", std::strerror(errno)));
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    CloseR();
    CloseW();
  }
  void CloseR() {
    if (r >= 0) ::close(r), r = -1;
  }
  void CloseW() {
    if (w >= 0) ::close(w), w = -1;
  }
};

std::vector<std::string> BuildEnv(const RunOptions& o) {
  // In the sorted map a later entry for a name overrides an earlier one, and the child's
  // environment comes out ordered by name.
  std::map<std::string, std::string> vars;
  if (!o.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      // Entries in environ without "=" are skipped.
      if (eq == std::string_view::npos) continue;
      vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
  }
  for (const auto& kv : o.env) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) {
      // For example, "ZOV_SUBPROCESS_DROP" alone erases an inherited value, while "ZOV_X=set" adds
      // or replaces one.
      vars.erase(kv);
    } else {
      vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

void IgnoreSigpipeOnce() {
  // A child that exits before reading its input must not kill us on write.
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

RunResult Run(const RunOptions& o) {
  if (o.argv.empty()) throw Error("running command: empty argument list");
  IgnoreSigpipeOnce();

  std::vector<std::string> env_strings = BuildEnv(o);
  std::vector<char*> argv, envp;
  // argv and envp point into o.argv and env_strings, which must stay alive until the spawn
  // returns.
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Pipe in, out, err;
  // posix_spawn starts the child without copying our page tables, which
  // fork would do for every git call of a large process.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in.r, 0);
  posix_spawn_file_actions_adddup2(&actions, out.w, 1);
  // With merge_stderr, descriptors 1 and 2 share one pipe, and err.r simply sees end of file once
  // its write end is closed below.
  posix_spawn_file_actions_adddup2(&actions, o.merge_stderr ? out.w : err.w, 2);
  if (!o.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.dir.c_str());
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // SIGPIPE is ignored here, and ignored signals stay ignored across exec, so this restores the
  // child's default disposition.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, so a time-out ends what it started
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawnp returns an errno value in rc rather than setting errno.
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // The spawn reports one errno for both steps; tell a bad directory apart.
    if (!o.dir.empty()) {
      struct stat st;
      // ENOTDIR, or the errno from stat or access, blames the directory. A result of 0 means the
      // directory looks usable, so the program itself is blamed.
      int why = ::stat(o.dir.c_str(), &st) != 0 ? errno
                : !S_ISDIR(st.st_mode)              ? ENOTDIR
                : ::access(o.dir.c_str(), X_OK) != 0 ? errno
                                                     : 0;
      if (why != 0) {
        throw Error(fmt::format("starting {}: changing directory to {}: {}", o.argv[0], o.dir, std::strerror(why)));
      }
    }
    throw Error(fmt::format("starting {}: {}", o.argv[0], std::strerror(rc)));
  }
  // Closing our copies of the child's ends lets our reads see end of file once every holder of the
  // child's stdout or stderr has exited.
  in.CloseR();
  out.CloseW();
  err.CloseW();

  RunResult result;
  size_t written = 0;
  // Non-blocking writes keep a large input from blocking us while the child waits for its output
  // to be read; both directions move in the same loop.
  if (o.input.empty()) in.CloseW();
  else ::fcntl(in.w, F_SETFL, O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + o.timeout;
  char buf[65536];
  while (out.r >= 0 || err.r >= 0) {
    pollfd fds[3];
    int n = 0;
    int iout = -1, ierr = -1, iin = -1;
    if (out.r >= 0) fds[iout = n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[ierr = n++] = {err.r, POLLIN, 0};
    if (in.w >= 0) fds[iin = n++] = {in.w, POLLOUT, 0};
    int wait_ms = -1;
    // A zero time-out polls with -1 and waits without limit. Otherwise the remaining time is
    // clamped to fit an int.
    if (o.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, Pipe& p, std::string& into) {
      // POLLHUP and POLLERR also trigger a read, which returns 0 or fails, and the pipe is then
      // closed.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = ::read(p.r, buf, sizeof buf);
      if (k > 0) into.append(buf, static_cast<size_t>(k));
      else if (k == 0 || errno != EINTR) p.CloseR();
    };
    drain(iout, out, result.out);
    drain(ierr, err, result.err);
    if (iin >= 0 && (fds[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = ::write(in.w, o.input.data() + written, o.input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      // A write error such as EPIPE, from a child that exited without reading, ends the input, as
      // does writing the last byte. With SIGPIPE ignored, that case arrives here as an error
      // instead of a signal.
      if ((k < 0 && errno != EAGAIN && errno != EINTR) || written == o.input.size()) in.CloseW();
    }
  }
  in.CloseW();
  // The negative pid addresses the process group created at spawn, including grandchildren that
  // hold the output pipes.
  if (result.timed_out) ::kill(-pid, SIGKILL);

  int st = 0;
  // Retried only when interrupted by a signal.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) {
    result.exit_code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    // exit_code stays -1 in this case.
    result.signal = WTERMSIG(st);
  }
  return result;
}

}  // namespace zov
