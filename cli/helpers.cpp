/*
 * Shared command-line plumbing: output colour and debug logging from the environment, and the
 * tracked .zov.yaml repository marker. It also holds a progress spinner drawn by a background
 * thread, file locks, author identity from git or the host, organisation and slug defaults, and a
 * first-run bootstrap that runs the executable's own init and capture. Git is queried through
 * short subprocess runs with a ten-second timeout, and any git failure counts as no answer rather
 * than an error. The spinner's owner and its thread share one State; End runs once, from Stop or
 * else from the destructor.
 */
#include "cli/helpers.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <yaml-cpp/yaml.h>

#include "core/base/casefold.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/base/trim.h"
#include "core/base/utf8.h"

namespace zov::cli {

// initColors sets the two colour flags; spinner draws with stderrColor, and diff checks
// stdoutColor.
bool verbose = false;
bool stderrColor = false;
bool stdoutColor = false;

namespace {

// Colour is kept only for character devices, which include terminals. A pipe or a regular file
// fails this test.
bool IsCharDevice(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string TrimmedEnv(const char* name) { return std::string(TrimSpace(Env(name))); }

}  // namespace

// Only "1" or "true" enable it; values such as "yes" or "TRUE" do not.
bool VerboseFromEnv() {
  const char* v = std::getenv("ZOV_VERBOSE");
  if (v == nullptr) return false;
  std::string_view s(v);
  return s == "1" || s == "true";
}

// Any non-empty NO_COLOR turns colour off for both streams, whatever they are connected to.
void initColors() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') {
    stderrColor = stdoutColor = false;
    return;
  }
  stderrColor = IsCharDevice(STDERR_FILENO);
  stdoutColor = IsCharDevice(STDOUT_FILENO);
}

void WriteDebugLine(std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The millisecond part of the same instant as t, so the stamp reads like 14:03:07.042.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string line = fmt::format("[zov debug] {:02}:{:02}:{:02}.{:03} {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
                                 static_cast<int>(ms), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Falls back to "." on a git failure, a timeout, an exception or empty output, so callers always
// get a directory.
std::string gitRepoRootOrCwd() {
  try {
    RunResult r = Run(RunOptions{.argv = {"git", "rev-parse", "--show-toplevel"},
                                 .timeout = std::chrono::seconds(10)});
    if (!r.Ok()) return ".";
    std::string root(TrimSpace(r.out));
    return root.empty() ? "." : root;
  } catch (const std::exception&) {
    return ".";
  }
}

std::optional<repoRegistrationMarker> readRepoRegistrationMarker() {
  try {
    auto text = ReadFileIfExists(gitRepoRootOrCwd() + "/.zov.yaml");
    if (!text) return std::nullopt;
    YAML::Node doc = YAML::Load(*text);
    // Anything but a mapping yields nothing, as does a missing or non-scalar org or repo, or any
    // YAML error. Remote may be empty.
    if (!doc.IsMap()) return std::nullopt;
    auto scalar = [&](const char* key) -> std::string {
      YAML::Node n = doc[key];
      return n && n.IsScalar() ? n.as<std::string>() : "";
    };
    repoRegistrationMarker m{scalar("remote"), scalar("org"), scalar("repo")};
    if (m.Org.empty() || m.Repo.empty()) return std::nullopt;
    return m;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The base is ZOV_DATA_DIR when set and non-empty, else home + "/.zov". Empty parts are skipped
// and a slash is added only when missing, so base "/d/" with parts {"rules", "", "m.yaml"} gives
// "/d/rules/m.yaml".
std::string UserPath(const std::string& home, std::initializer_list<std::string_view> parts) {
  const char* data_dir = std::getenv("ZOV_DATA_DIR");
  std::string path = data_dir != nullptr && *data_dir != '\0' ? std::string(data_dir) : home + "/.zov";
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (path.empty() || path.back() != '/') path += '/';
    path += p;
  }
  return path;
}

std::string repoRegistrationMarkerText(std::string_view remote, std::string_view org, std::string_view repo) {
  return fmt::format(
      "# zov repo registration — tracked (commit this file) so a fresh clone knows\n"
      "# this repo lives on a zov remote. Local zov state (.zov/, git hooks) does not\n"
      "# survive 'git clone'; with this marker, zov detects the gap and 'zov init'\n"
      "# re-links to the same org/repo automatically.\n"
      "remote: {}\n"
      "org: {}\n"
      "repo: {}\n",
      remote, org, repo);
}

void writeRepoRegistrationMarker(std::string_view remote, std::string_view org, std::string_view repo) {
  // Each value goes on its own YAML line, so a line break would change the file's structure. Such
  // values are refused and the file is left untouched.
  for (std::string_view v : {remote, org, repo}) {
    if (v.find_first_of("\r\n") != std::string_view::npos) {
      debugf("writing {}: value holds a line break", ".zov.yaml");
      return;
    }
  }
  std::string text = repoRegistrationMarkerText(remote, org, repo);
  std::string path = gitRepoRootOrCwd() + "/.zov.yaml";
  try {
    // An unchanged marker is not rewritten. Any failure is only logged in debug output.
    if (auto old = ReadFileIfExists(path); old && *old == text) return;
    WriteFileAtomic(path, text, 0644);
  } catch (const std::exception& e) {
    debugf("writing {}: {}", ".zov.yaml", e.what());
  }
}

// Spinner

namespace {

// The bar has 16 cells, and the highlight moves one cell per 45 ms tick.
constexpr int kSpinnerCells = 16;
constexpr auto kSpinnerTick = std::chrono::milliseconds(45);
// Stop waits this long for the drawing thread; a thread stuck in a write to a
// blocked stream is left behind instead of holding up the command.
constexpr auto kSpinnerJoinBound = std::chrono::seconds(1);

std::string SpinnerLine(const std::string& bar, const std::string& label) {
  return fmt::format("\r  {} {}\x1b[K", bar, label);
}

}  // namespace

// Shared by the Spinner and its drawing thread. mu guards stop and done. ended, out, color and
// label are used without it: only the owner touches ended, and the others are fixed before the
// thread starts.
struct Spinner::State {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  bool done = false;  // the thread has left its loop
  bool ended = false;
  std::FILE* out;
  bool color;
  std::string label;
};

// Cells within three of pos are highlighted. The palette index 5*(3-d)/3 gives 5, 3, 1 and 0 for
// distances 0 to 3, and farther cells use 238. Without colour, near cells are heavy lines and the
// rest are light.
std::string spinnerBar(int pos, bool color) {
  static constexpr int kPalette[] = {240, 246, 74, 81, 74, 246};
  std::string bar;
  for (int i = 0; i < kSpinnerCells; ++i) {
    int d = i > pos ? i - pos : pos - i;
    bool near = d <= 3;
    if (!color) {
      bar += near ? "━" : "─";
    } else {
      int c = near ? kPalette[5 * (3 - d) / 3] : 238;
      bar += fmt::format("\x1b[38;5;{}m─\x1b[0m", c);
    }
  }
  return bar;
}

std::string spinnerErrorText(std::string_view message) {
  // Messages up to 60 bytes are kept. Longer ones are cut by CutUTF8 at 57 and end in "...".
  if (message.size() <= 60) return std::string(message);
  return std::string(CutUTF8(message, 57)) + "...";
}

Spinner::Spinner(std::string label, std::FILE* out, bool color) : state_(std::make_shared<State>()) {
  state_->out = out;
  state_->color = color;
  state_->label = std::move(label);
  // The first frame is drawn at once, so the label shows even if the command finishes before the
  // first tick.
  std::string first = SpinnerLine(spinnerBar(0, color), state_->label);
  std::fwrite(first.data(), 1, first.size(), out);
  std::fflush(out);
  // The thread owns a share of the state, so it stays valid even for a
  // thread that Stop had to leave behind.
  thread_ = std::thread([st = state_] {
    int pos = 1, dir = 1;
    while (true) {
      {
        std::unique_lock lock(st->mu);
        // wait_for returns true as soon as stop is set, so a notify from End ends the loop without
        // waiting for the tick.
        if (st->cv.wait_for(lock, kSpinnerTick, [&] { return st->stop; })) break;
      }
      // Written outside the lock: a stalled stream must not stall Stop.
      std::string line = SpinnerLine(spinnerBar(pos, st->color), st->label);
      std::fwrite(line.data(), 1, line.size(), st->out);
      std::fflush(st->out);
      // pos bounces between 0 and 15, reversing at either end.
      pos += dir;
      if (pos >= kSpinnerCells - 1) dir = -1;
      if (pos <= 0) dir = 1;
    }
    // done is set under the lock and signalled, so End's bounded wait can tell a finished thread
    // from a stuck one.
    std::lock_guard lock(st->mu);
    st->done = true;
    st->cv.notify_all();
  });
}

// The moved-from Spinner keeps a null state_, so its destructor and Stop do nothing.
Spinner::Spinner(Spinner&& other) noexcept : state_(std::move(other.state_)), thread_(std::move(other.thread_)) {}

Spinner::~Spinner() {
  // A spinner dropped without Stop clears its line instead of leaving a half-drawn bar.
  if (state_ != nullptr && !state_->ended) End("\r\x1b[K");
}

void Spinner::End(std::string final_line) {
  // ended makes End run once, so a second Stop, or the destructor after a Stop, does nothing.
  if (state_ == nullptr || state_->ended) return;
  state_->ended = true;
  bool finished;
  {
    std::unique_lock lock(state_->mu);
    state_->stop = true;
    state_->cv.notify_all();
    finished = state_->cv.wait_for(lock, kSpinnerJoinBound, [&] { return state_->done; });
  }
  if (thread_.joinable()) {
    // The join happens only after done is seen, so it cannot block.
    if (finished) thread_.join();
    else thread_.detach();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::fwrite(final_line.data(), 1, final_line.size(), state_->out);
  std::fflush(state_->out);
}

void Spinner::Stop() {
  if (state_ == nullptr) return;
  std::string mark = state_->color ? "\x1b[32m✓\x1b[0m" : "✓";
  End(fmt::format("\r  {} {}\x1b[K\n", mark, state_->label));
}

void Spinner::Stop(std::string_view error) {
  if (state_ == nullptr) return;
  std::string mark = state_->color ? "\x1b[31m✗\x1b[0m" : "✗";
  std::string msg = spinnerErrorText(error);
  if (state_->color) msg = "\x1b[2m" + msg + "\x1b[0m";
  End(fmt::format("\r  {} {} {}\x1b[K\n", mark, state_->label, msg));
}

Spinner spinner(std::string label) { return Spinner(std::move(label), stderr, stderrColor); }

// Processes and locks

bool processAlive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A non-blocking exclusive flock. It returns false when the lock is held through another open file
// description and true when acquired; any other errno throws.
bool tryLockFile(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  throw Error(fmt::format("locking file: {}", std::strerror(errno)));
}

void unlockFile(int fd) {
  if (::flock(fd, LOCK_UN) != 0) throw Error(fmt::format("unlocking file: {}", std::strerror(errno)));
}

// Identity

namespace {

// Standard output of git with args in dir, or none when git fails.
std::optional<std::string> GitOutputRaw(std::vector<std::string> args, const std::string& dir = "") {
  args.insert(args.begin(), "git");
  try {
    RunResult r = Run(RunOptions{.argv = std::move(args), .dir = dir, .timeout = std::chrono::seconds(10)});
    if (!r.Ok()) return std::nullopt;
    return std::move(r.out);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The same, trimmed.
std::optional<std::string> GitOutput(std::vector<std::string> args, const std::string& dir = "") {
  std::optional<std::string> out = GitOutputRaw(std::move(args), dir);
  if (out) *out = std::string(TrimSpace(*out));
  return out;
}

}  // namespace

std::string runGitConfig(std::string_view key) {
  return GitOutput({"config", "--get", std::string(key)}).value_or("");
}

std::string snapshotAuthor() {
  // Both keys in one git run; for each, the last value read wins, as with
  // `git config --get`. An entry is "key\nvalue", or "key" alone for a key
  // without a value.
  std::string name, email;
  if (auto out = GitOutputRaw({"config", "-z", "--get-regexp", "^user\\.(name|email)$"})) {
    std::string_view rest = *out;
    while (!rest.empty()) {
      size_t end = rest.find('\0');
      std::string_view entry = rest.substr(0, end);
      // The last entry may lack a trailing NUL; npos then ends the loop after it.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      size_t nl = entry.find('\n');
      std::string_view key = entry.substr(0, nl);
      // Trace: output "user.name\nN\0user.email\ne@x\0" gives name N and email e@x, so the result
      // is "N <e@x>".
      std::string value(nl == std::string_view::npos ? std::string_view() : TrimSpace(entry.substr(nl + 1)));
      if (key == "user.name") name = value;
      else if (key == "user.email") email = value;
    }
  }
  if (!name.empty() || !email.empty()) {
    if (email.empty()) return name;
    if (name.empty()) return email;
    return fmt::format("{} <{}>", name, email);
  }
  // With no git identity: USER, or USERNAME when USER is empty, combined with the host name as
  // user@host, or whichever of the two is known.
  std::string user = TrimmedEnv("USER");
  if (user.empty()) user = TrimmedEnv("USERNAME");
  char buf[256] = {};
  // buf is zeroed and one byte less than its size is passed, so the name stays NUL-terminated even
  // when truncated.
  std::string host = ::gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
  if (!user.empty() && !host.empty()) return user + "@" + host;
  return !user.empty() ? user : host;
}

// Compared after trimming, case-insensitively, through EqualFold.
bool sameAuthor(std::string_view a, std::string_view b) { return EqualFold(TrimSpace(a), TrimSpace(b)); }

// Only user.email is checked; a name alone does not count as an identity.
bool gitHasIdentity(const std::string& dir) {
  auto email = GitOutput({"config", "user.email"}, dir);
  return email && !email->empty();
}

std::string modelFromEnv(const char* name, std::string_view fallback) {
  std::string v = TrimmedEnv(name);
  return v.empty() ? std::string(fallback) : v;
}

// Organisations

std::string initOrgOverride(std::string_view org_flag) {
  // Precedence: the trimmed org_flag, then ZOV_ORG, then the org of the repository marker.
  if (std::string_view flag = TrimSpace(org_flag); !flag.empty()) return std::string(flag);
  if (std::string env = TrimmedEnv("ZOV_ORG"); !env.empty()) return env;
  if (auto marker = readRepoRegistrationMarker()) return marker->Org;
  return "";
}

// The email's local part, with dots turned into hyphens and ASCII capitals lowered: "J.Doe@x"
// gives "j-doe". No '@', or '@' first, gives "".
std::string personalSlug(std::string_view email) {
  size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0) return "";
  std::string slug(email.substr(0, at));
  for (char& c : slug) {
    if (c == '.') c = '-';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return slug;
}

// First run of a project

std::string zovExe() {
  std::error_code ec;
  char buf[4096];
  // readlink does not NUL-terminate, so the string is built from the returned length. On failure,
  // the bare name is left to execvp's PATH lookup.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "zov";
  return std::string(buf, static_cast<size_t>(n));
}

namespace {

// Runs argv in dir with the standard streams shared, and waits. Returns
// empty text on success, else the cause as Go's exec reports it.
std::string RunPassThrough(const std::vector<std::string>& argv, const std::string& dir) {
  pid_t pid = ::fork();
  if (pid < 0) return std::strerror(errno);
  // The child exits with 127 when chdir or exec fails, and the parent reports that as exit status
  // 127.
  if (pid == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::strerror(errno);
  }
  // A step exiting with 2 gives "exit status 2".
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  return "unknown wait status";
}

}  // namespace

void bootstrapProject(const std::string& dir) {
  std::string exe = zovExe();
  // init runs before capture, and the first failing step stops the sequence.
  const std::vector<std::vector<std::string>> steps = {
      {"init", "--yes"},
      {"capture", "-m", "zov code: first snapshot"},
  };
  for (const auto& step : steps) {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), step.begin(), step.end());
    // Flushing first keeps text already buffered by this process ahead of the child's output on
    // the shared streams.
    std::fflush(stdout);
    std::fflush(stderr);
    if (std::string cause = RunPassThrough(argv, dir); !cause.empty()) {
      std::string joined;
      for (const auto& a : step) joined += (joined.empty() ? "" : " ") + a;
      // The error names the step without the executable, as in "init --yes: exit status 1".
      throw Error(fmt::format("{}: {}", joined, cause));
    }
  }
}

}  // namespace zov::cli
