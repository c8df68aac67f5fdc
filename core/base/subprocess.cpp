#include "core/base/subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/error.h"

extern char** environ;

namespace zov {

namespace {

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
  std::map<std::string, std::string> vars;
  if (!o.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
  }
  for (const auto& kv : o.env) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) {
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
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Pipe in, out, err, status;
  pid_t pid = ::fork();
  if (pid < 0) throw Error(fmt::format("starting {}: {}", o.argv[0], std::strerror(errno)));
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    ::setpgid(0, 0);
    std::signal(SIGPIPE, SIG_DFL);
    ::dup2(in.r, 0);
    ::dup2(out.w, 1);
    ::dup2(o.merge_stderr ? out.w : err.w, 2);
    int failure[2] = {0, 0};  // {stage, errno}: 1 changing directory, 2 exec
    if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) {
      failure[0] = 1;
    } else {
      ::execvpe(argv[0], argv.data(), envp.data());
      failure[0] = 2;
    }
    failure[1] = errno;
    (void)!::write(status.w, failure, sizeof failure);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also in the parent, so the group exists before any kill
  in.CloseR();
  out.CloseW();
  err.CloseW();
  status.CloseW();

  int failure[2] = {0, 0};
  ssize_t got;
  do {
    got = ::read(status.r, failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int st;
    ::waitpid(pid, &st, 0);
    if (failure[0] == 1) {
      throw Error(fmt::format("starting {}: changing directory to {}: {}", o.argv[0], o.dir,
                              std::strerror(failure[1])));
    }
    throw Error(fmt::format("starting {}: {}", o.argv[0], std::strerror(failure[1])));
  }

  RunResult result;
  size_t written = 0;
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
      if ((k < 0 && errno != EAGAIN && errno != EINTR) || written == o.input.size()) in.CloseW();
    }
  }
  in.CloseW();
  if (result.timed_out) ::kill(-pid, SIGKILL);

  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) {
    result.exit_code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    result.signal = WTERMSIG(st);
  }
  return result;
}

}  // namespace zov
