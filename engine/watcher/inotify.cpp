// inotify behind the Notifier interface. Each watch descriptor is mapped back
// to its directory's path; a directory moved away loses its watches (its
// descriptors would go on reporting under the old name), and the watcher adds
// it again under the new name when it shows up inside the tree.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "engine/watcher/notifier.h"

namespace zov::engine::watcher {
namespace {

// IN_ONLYDIR makes adding a non-directory fail, and IN_DONT_FOLLOW keeps a symlinked path from
// being followed. IN_EXCL_UNLINK stops events for children that are unlinked but still open.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// One raw mask can set several kinds, and IN_CLOSE_WRITE counts as a write. A mask with none of
// these bits gives 0, and Handle then reports nothing.
uint32_t KindsOf(uint32_t mask) {
  uint32_t kinds = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) kinds |= OpCreate;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) kinds |= OpWrite;
  if (mask & IN_DELETE) kinds |= OpRemove;
  if (mask & IN_MOVED_FROM) kinds |= OpRename;
  if (mask & IN_ATTRIB) kinds |= OpChmod;
  return kinds;
}

class InotifyNotifier final : public Notifier {
 public:
  InotifyNotifier(UniqueFd inotify, UniqueFd wake) : inotify_(std::move(inotify)), wake_(std::move(wake)) {}

  // ENOSPC means the per-user watch limit was reached. It is thrown as WatchLimitError so callers
  // can tell it from other failures. Adding a directory already watched returns its existing
  // descriptor, and the map entry is overwritten.
  void Add(const std::string& dir) override {
    int wd = inotify_add_watch(inotify_.get(), dir.c_str(), kMask);
    if (wd < 0) {
      int err = errno;
      if (err == ENOSPC) {
        throw WatchLimitError(
            fmt::format("watching {}: inotify watch limit reached (raise fs.inotify.max_user_watches)", dir));
      }
      throw Error(fmt::format("watching {}: {}", dir, std::strerror(err)));
    }
    std::lock_guard lock(mu_);
    dirs_[wd] = dir;
  }

  // Loops until there are events, errors, a close or the deadline. The remaining time is rounded
  // up to whole milliseconds so poll does not wake just early and spin, and a passed deadline
  // polls with 0. The wake descriptor is checked first, so Close wins over queued events. A read
  // that yields nothing, such as only IN_IGNORED, polls again.
  NotifierBatch Wait(std::chrono::steady_clock::time_point deadline) override {
    NotifierBatch out;
    while (true) {
      if (closed_.load()) {
        out.Closed = true;
        return out;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int timeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      int n = poll(fds, 2, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        out.Errors.push_back(fmt::format("waiting for file events: {}", std::strerror(errno)));
        return out;
      }
      if (fds[1].revents) {
        out.Closed = true;
        return out;
      }
      // n == 0 means poll timed out, and the batch comes back empty and not closed.
      if (n == 0) return out;
      if (fds[0].revents & POLLIN) {
        ReadEvents(out);
        if (!out.Events.empty() || !out.Errors.empty()) return out;
      } else if (fds[0].revents) {
        out.Errors.push_back("inotify descriptor failed");
        return out;
      }
    }
  }

  // exchange makes a second Close do nothing. The eventfd write wakes a Wait blocked in poll on
  // another thread, and closed_ stops any later Wait at once.
  void Close() override {
    if (closed_.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(wake_.get(), &one, sizeof one);
  }

 private:
  // The descriptor is non-blocking, so reads repeat until EAGAIN, draining the queue. Each record
  // is an inotify_event header followed by ev->len padded name bytes, and the offset skips both.
  void ReadEvents(NotifierBatch& out) {
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      ssize_t len = read(inotify_.get(), buf, sizeof buf);
      if (len < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) out.Errors.push_back(fmt::format("reading file events: {}", std::strerror(errno)));
        return;
      }
      if (len == 0) return;
      for (ssize_t off = 0; off < len;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        Handle(*ev, out);
      }
    }
  }

  void Handle(const inotify_event& ev, NotifierBatch& out) {
    // The overflow record carries no usable watch, so it is reported as an error and not as a
    // path.
    if (ev.mask & IN_Q_OVERFLOW) {
      out.Errors.push_back("inotify event queue overflowed: some file changes were missed");
      return;
    }
    std::lock_guard lock(mu_);
    auto it = dirs_.find(ev.wd);
    if (it == dirs_.end()) return;
    // IN_IGNORED arrives when a watch ends, through inotify_rm_watch or the directory's removal.
    // Erasing the entry keeps a reused descriptor from mapping to the old path.
    if (ev.mask & IN_IGNORED) {
      dirs_.erase(it);
      return;
    }
    if (ev.len == 0 || ev.name[0] == '\0') return;  // about the directory itself; its parent reports it
    std::string path = it->second + "/" + ev.name;
    // Only the watches are dropped for a directory moved away; the event itself is still reported,
    // as OpRename.
    if ((ev.mask & IN_MOVED_FROM) && (ev.mask & IN_ISDIR)) ForgetTree(path);
    if (uint32_t kinds = KindsOf(ev.mask)) out.Events.push_back({std::move(path), kinds});
  }

  // Drops the watches of dir and everything below it (mu_ held).
  void ForgetTree(const std::string& dir) {
    // The slash in prefix keeps "a/bc" from matching when "a/b" is forgotten.
    std::string prefix = dir + "/";
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->second == dir || it->second.starts_with(prefix)) {
        // The removed watch later produces IN_IGNORED, which Handle finds unmapped and skips.
        inotify_rm_watch(inotify_.get(), it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;  // over dirs_
  std::unordered_map<int, std::string> dirs_;
};

}  // namespace

// Both descriptors are opened non-blocking and close-on-exec; non-blocking is what lets ReadEvents
// drain the queue until EAGAIN.
std::unique_ptr<Notifier> NewInotifyNotifier() {
  UniqueFd in(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!in.valid()) throw Error(fmt::format("creating inotify instance: {}", std::strerror(errno)));
  UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) throw Error(fmt::format("creating wake-up descriptor: {}", std::strerror(errno)));
  return std::make_unique<InotifyNotifier>(std::move(in), std::move(wake));
}

}  // namespace zov::engine::watcher
