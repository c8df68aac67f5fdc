// The file-system change notifier the watcher listens to: directories are
// added one at a time (their own entries only, not their subdirectories) and
// change events come back as an absolute path and a set of kinds.
//
//   auto n = NewInotifyNotifier();
//   n->Add("/repo/src");
//   NotifierBatch b = n->Wait(std::chrono::steady_clock::now() + 1s);
//   for (const ChangeEvent& e : b.Events) ... e.Path, e.Kinds & OpWrite ...
//
// The watcher only speaks to this interface, so tests and other platforms
// can put their own event source behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace zov::engine::watcher {

// Kinds of a change event, as bits.
enum Op : uint32_t {
  OpCreate = 1,  // created, or moved in
  OpWrite = 2,   // contents written
  OpRemove = 4,  // deleted
  OpRename = 8,  // moved away
  OpChmod = 16,  // attributes changed
};

struct ChangeEvent {
  std::string Path;  // absolute: the watched directory joined with the entry's name
  uint32_t Kinds = 0;
  bool operator==(const ChangeEvent&) const = default;
};

// What one Wait brought: events in the order they happened, errors of the
// event source, and whether the notifier is closed.
struct NotifierBatch {
  std::vector<ChangeEvent> Events;
  std::vector<std::string> Errors;
  bool Closed = false;
};

// Adding a watch failed because the system's limit on watches is reached.
class WatchLimitError : public Error {
 public:
  using Error::Error;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Watches the directory's entries. Adding a directory again (also under a
  // new name after a move) is allowed. Throws WatchLimitError at the
  // system's limit and zov::Error for other failures.
  virtual void Add(const std::string& dir) = 0;
  // Blocks until events or errors are ready, the deadline passes or Close is
  // called. Called from one thread at a time.
  virtual NotifierBatch Wait(std::chrono::steady_clock::time_point deadline) = 0;
  // Makes the waiting and every later Wait return with Closed set. Safe to
  // call from any thread, more than once.
  virtual void Close() = 0;
};

// The Linux notifier over inotify. Throws zov::Error when no inotify
// instance can be made (for example at fs.inotify.max_user_instances).
std::unique_ptr<Notifier> NewInotifyNotifier();

}  // namespace zov::engine::watcher
