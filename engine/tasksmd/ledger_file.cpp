// The ledger on disk: where it lives, loading, the atomic save and the
// operations that read, change and replace it under the ledger lock.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "engine/tasksmd/tasksmd.h"
#include "engine/tasksmd/text.h"

namespace zov::engine::tasksmd {

namespace {

// Shared by the ignore warning and by the refusal to replace a non-ledger TASKS.md.
constexpr std::string_view kMissingHeading = "missing top-level '# Tasks' heading";
constexpr const char* kLockName = ".TASKS.md.lock";

// Callers pass errno saved right after the failing call, before close or unlink can change it.
Error SysError(std::string_view what, int err) { return Error(fmt::format("{}: {}", what, std::strerror(err))); }

// A process-wide set guarded by a mutex warns about each path at most once, even across threads;
// it keeps every path it has warned about.
void WarnOnce(const std::string& path, std::string_view reason) {
  static std::mutex mu;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> lock(mu);
  if (!warned.insert(path).second) return;
  std::fprintf(stderr, "zov: TASKS.md at %s ignored: %.*s\n", path.c_str(), static_cast<int>(reason.size()),
               reason.data());
}

// Only the first non-blank line counts, compared case-insensitively after trimming: "  # TASKS  "
// passes, while text that comes before "# Tasks" fails. Empty or all-blank text returns false.
bool HasTasksHeading(std::string_view text) {
  for (std::string_view line : Split(text, '\n')) {
    std::string_view t = TrimASCIISpace(line);
    if (t.empty()) continue;
    return Lower(t) == "# tasks";
  }
  return false;
}

struct Loaded {
  Tasks tasks;
  std::string ignored;  // the path of a file read but not a ledger
};

Loaded LoadLedger(const std::string& work_dir) {
  Loaded out;
  if (work_dir.empty()) return out;
  std::string path = lexpath::Join(work_dir, "TASKS.md");
  std::optional<std::string> text = ReadFileIfExists(path);
  if (!text) {
    path = lexpath::Join(work_dir, ".zov", "tasks.md");
    text = ReadFileIfExists(path);
  }
  if (!text) return out;
  if (!HasTasksHeading(*text)) {
    WarnOnce(path, kMissingHeading);
    out.ignored = path;
    return out;
  }
  out.tasks = Parse(*text);
  // Recording the path makes a later save write back to the file that was read.
  out.tasks.Path = path;
  return out;
}

// An exclusive flock on the lock file beside the ledger, removed again on
// release. The inode check after locking catches a file that a releasing
// holder unlinked while we waited.
class LedgerLock {
 public:
  // With an empty dir, fd_ stays -1: the caller runs unlocked and the destructor does nothing.
  explicit LedgerLock(const std::string& dir) : path_(lexpath::Join(dir, kLockName)) {
    if (dir.empty()) return;
    for (;;) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ < 0) {
        // No directory means no ledger there to protect; the save fails on its own.
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw SysError(fmt::format("tasksmd: lock {}", path_), errno);
      }
      // flock blocks until the lock is free; EINTR retries, and any other error closes the
      // descriptor before throwing.
      while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
          int err = errno;
          ::close(fd_);
          fd_ = -1;
          throw SysError(fmt::format("tasksmd: lock {}", path_), err);
        }
      }
      // Example: A holds the lock and B opens the same inode and waits. A unlinks and releases,
      // and B locks an orphaned inode. The stat of the name then fails or shows a different inode,
      // so B closes and opens the name again.
      struct stat held {}, named {};
      if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        return;
      }
      ::close(fd_);
    }
  }
  // Unlinking while still holding the lock makes later openers create a fresh file, which waiters
  // on the old inode detect with their inode check.
  ~LedgerLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  // The lock is not copyable, so it is released and unlinked exactly once.
  LedgerLock(const LedgerLock&) = delete;
  LedgerLock& operator=(const LedgerLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

// The work tree a ledger path belongs to: the lock lives there for both
// TASKS.md and .zov/tasks.md.
std::string LockDirFor(const std::string& ledger_path) {
  std::string dir = lexpath::Dir(ledger_path);
  // /w/.zov/tasks.md and /w/TASKS.md both map to /w, the same directory AddPending and the other
  // operations lock.
  if (lexpath::Base(ledger_path) == "tasks.md" && lexpath::Base(dir) == ".zov") return lexpath::Dir(dir);
  return dir;
}

// Callers must hold the ledger lock. The text goes to a temp file in the ledger's directory and is
// renamed over it, so readers see the old or the new file whole and the rename stays within one
// filesystem.
void SaveUnlocked(const Tasks& tasks) {
  if (tasks.Path.empty()) throw Error("tasksmd: Save called on Tasks with empty Path");
  const std::string text = Render(tasks);
  mode_t mode = 0644;
  // An existing file keeps its permission bits; a new one gets 0644.
  if (struct stat st {}; ::stat(tasks.Path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tmp = lexpath::Join(lexpath::Dir(tasks.Path), ".tasksmd-XXXXXX");
  // mkostemp overwrites the XXXXXX in tmp in place, so tmp then names the created file.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw SysError("tasksmd: create temp", errno);
  // Closes the descriptor if it is still open, removes the temp file and returns the error for the
  // caller to throw.
  auto fail = [&](std::string_view what, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return SysError(what, err);
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    // write may write only part of the text, so the loop drops what was written and retries EINTR.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail("tasksmd: write temp", errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // fsync runs before the rename so the new contents are on disk before the name points to them.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) throw fail("tasksmd: write temp", errno);
  int rc = ::close(fd);
  // fd is reset before rc is checked so that fail does not close it a second time.
  fd = -1;
  if (rc != 0) throw fail("tasksmd: close temp", errno);
  if (::rename(tmp.c_str(), tasks.Path.c_str()) != 0) throw fail("tasksmd: rename", errno);
}

// Gives a record without a file the default path, unless a TASKS.md that
// is not a ledger sits there: the user's file is never replaced.
void TargetDefaultPath(Tasks& tasks, const Loaded& loaded, const std::string& work_dir) {
  // Ledgers that were loaded keep their path; only a record without a file gets one.
  if (!tasks.Path.empty()) return;
  std::string path = lexpath::Join(work_dir, "TASKS.md");
  // Throws if TASKS.md was read and ignored for lacking the heading, or if anything exists at that
  // path.
  if (loaded.ignored == path || ::access(path.c_str(), F_OK) == 0) {
    throw Error(fmt::format("tasksmd: refusing to replace {}: {}", path, kMissingHeading));
  }
  tasks.Path = std::move(path);
}

}  // namespace

// Reads without the lock; a non-ledger file still triggers the one-time warning.
Tasks Load(const std::string& work_dir) { return LoadLedger(work_dir).tasks; }

void Tasks::Save() const {
  if (Path.empty()) throw Error("tasksmd: Save called on Tasks with empty Path");
  // The lock directory comes from the path, so a direct Save contends with the work-tree
  // operations on the same tree.
  LedgerLock lock(LockDirFor(Path));
  SaveUnlocked(*this);
}

// Returns the pending count after the append, so a ledger with 2 pending tasks returns 3. The
// subject is trimmed, and a blank one is rejected before any lock is taken.
int AddPending(const std::string& work_dir, std::string_view subject) {
  std::string_view trimmed = TrimASCIISpace(subject);
  if (trimmed.empty()) throw Error("tasksmd: empty task subject");
  // Without a work tree the ledger would land in the current directory.
  if (work_dir.empty()) throw Error("tasksmd: no work directory given");
  // Locking before loading serializes the whole read-change-write sequence against other
  // processes.
  LedgerLock lock(work_dir);
  Loaded loaded = LoadLedger(work_dir);
  Tasks& tasks = loaded.tasks;
  tasks.Pending.push_back(Task{.Subject = std::string(trimmed)});
  // The default path is chosen before saving, so a refusal throws with nothing written.
  TargetDefaultPath(tasks, loaded, work_dir);
  SaveUnlocked(tasks);
  return static_cast<int>(tasks.Pending.size());
}

std::pair<Task, bool> StartNext(const std::string& work_dir) {
  LedgerLock lock(work_dir);
  Loaded loaded = LoadLedger(work_dir);
  Tasks& tasks = loaded.tasks;
  // If a task is already in progress, it is returned with false and nothing is saved; with nothing
  // pending, an empty Task and false are returned.
  if (!tasks.InProgress.empty()) return {tasks.InProgress.front(), false};
  if (tasks.Pending.empty()) return {Task{}, false};
  Task task = tasks.Pending.front();
  tasks.Pending.erase(tasks.Pending.begin());
  tasks.InProgress.push_back(task);
  TargetDefaultPath(tasks, loaded, work_dir);
  SaveUnlocked(tasks);
  return {std::move(task), true};
}

std::pair<Task, bool> CompleteCurrent(const std::string& work_dir, std::string_view done_date) {
  LedgerLock lock(work_dir);
  // A non-empty InProgress can only come from a parsed file whose Path LoadLedger set, so no
  // default path is needed here or in BlockCurrent.
  Tasks tasks = LoadLedger(work_dir).tasks;
  if (tasks.InProgress.empty()) return {Task{}, false};
  Task task = tasks.InProgress.front();
  tasks.InProgress.erase(tasks.InProgress.begin());
  // done_date is stored exactly as given.
  task.DoneDate = std::string(done_date);
  tasks.Done.push_back(task);
  SaveUnlocked(tasks);
  return {std::move(task), true};
}

std::pair<Task, bool> BlockCurrent(const std::string& work_dir, std::string_view reason) {
  LedgerLock lock(work_dir);
  Tasks tasks = LoadLedger(work_dir).tasks;
  if (tasks.InProgress.empty()) return {Task{}, false};
  // A reference into the local copy, so the body edit below changes the Tasks that gets saved.
  Task& task = tasks.InProgress.front();
  std::string kept;
  for (std::string_view line : Split(task.Body, '\n')) {
    // Drops every line that starts with "blocked:" in any case, so a task keeps only one reason:
    // body "step 1\nBlocked: disk" with reason "net" becomes "step 1\nBlocked: net".
    if (Lower(TrimASCIISpace(line)).rfind("blocked:", 0) == 0) continue;
    if (!kept.empty()) kept.push_back('\n');
    kept.append(line);
  }
  // Trimming removes the blank edges left after dropping lines, so repeated blocks do not add
  // empty lines.
  std::string body(TrimASCIISpace(kept));
  if (!body.empty()) body.push_back('\n');
  body += "Blocked: ";
  body.append(TrimASCIISpace(reason));
  task.Body = std::move(body);
  SaveUnlocked(tasks);
  return {task, true};
}

}  // namespace zov::engine::tasksmd
