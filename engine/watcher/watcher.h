// The file watcher: follows a work tree's changes live and keeps the latest
// snapshot's view of each changed file up to date in the graph.
//
//   auto w = watcher::Watcher::New("/repo", db);
//   w->OnUpdate = [](const std::string& path, const std::string& op) { ... };  // op "updated" or "delete"
//   w->Start();
//   ...
//   w->Stop();
//
// Change events are collected until no event has come for 100 ms; then the
// changed paths are handled as one batch (batches never overlap). A written
// source file is parsed again: its content gets a File node of its own, with
// its object stored, and the latest snapshot's HAS_FILE edge moves to it
// before its symbols, imports and calls are written; older snapshots keep
// their File nodes and edges untouched. A removed file leaves the latest
// snapshot. Every 30 s the watcher reports the recent file activity and the
// edges that changed. Directories created while it runs are watched too.
//
// The callbacks are set after New and before Start. OnUpdate runs on the
// batch thread, OnActivity and OnEdgeDeltas on the event thread, OnError on
// either. The database is the caller's: it must stay open until Stop has
// returned.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "engine/graph/db.h"
#include "engine/watcher/notifier.h"

namespace zov::engine::watcher {

// One file's recent change.
struct ActivityEntry {
  std::string Path;       // relative to the work tree
  std::string Operation;  // "created", "modified" or "deleted"
  std::chrono::system_clock::time_point Timestamp;
};
// {"path", "op", "time"}, the time in RFC 3339 with fractional seconds.
nlohmann::json ToJSON(const ActivityEntry& entry);

// One edge, identifiers in lowercase hex.
struct EdgeDelta {
  std::string Src;
  std::string Type;  // the edge type's name, e.g. "IMPORTS"
  std::string Dst;
  bool operator==(const EdgeDelta&) const = default;
};

// The edges of one file that came and went, in the order recorded.
struct EdgeUpdate {
  std::string File;  // relative path
  std::vector<EdgeDelta> AddedEdges;
  std::vector<EdgeDelta> RemovedEdges;
};

// The entries of new whose (Src, Type, Dst) old lacks, in new's order, and
// the entries of old that new lacks, in old's order.
struct EdgeDiff {
  std::vector<EdgeDelta> Added;
  std::vector<EdgeDelta> Removed;
};
EdgeDiff diffEdges(const std::vector<EdgeDelta>& old_edges, const std::vector<EdgeDelta>& new_edges);

class Watcher {
 public:
  // Loads the tree's ignore rules ("loading ignore patterns: ...") and makes
  // the change notifier ("creating file watcher: ..."); watches nothing yet.
  static std::unique_ptr<Watcher> New(const std::string& work_dir, graph::DB& db);
  // As above, over the given notifier.
  static std::unique_ptr<Watcher> New(const std::string& work_dir, graph::DB& db, std::unique_ptr<Notifier> notifier);

  ~Watcher();  // stops
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches every directory of the tree but .git, .zov and ignored ones, and
  // starts the event thread. A missing work tree watches nothing. Directories
  // beyond the system's watch limit are reported through OnError. Starting
  // twice, or after Stop, throws zov::Error.
  void Start();
  // Ends the event thread, drops a batch that is still waiting for its quiet
  // period and waits for a running one. Activity and edge deltas stay. The
  // watcher cannot be started again. Not to be called from a callback.
  void Stop();

  // The entries of the last 5 minutes, oldest first (kept for 10).
  std::vector<ActivityEntry> GetActivity() const;

  // After each handled file: the path and "updated" or "delete".
  std::function<void(const std::string& path, const std::string& op)> OnUpdate;
  // Errors of the event source and failures caught while handling a file.
  std::function<void(const Error& err)> OnError;
  // Every tick, with GetActivity when it has entries.
  std::function<void(const std::vector<ActivityEntry>& activity)> OnActivity;
  // Every tick, with the latest snapshot's identifier (raw bytes) and the
  // edge changes since the last tick, when there are any. Without it no
  // deltas are kept.
  std::function<void(const std::string& snapshot_id, const std::vector<EdgeUpdate>& updates)> OnEdgeDeltas;

  // The report interval (30 s) and the wall clock of activity entries; tests
  // change them before Start.
  std::chrono::milliseconds TickInterval{30'000};
  std::function<std::chrono::system_clock::time_point()> Clock = [] { return std::chrono::system_clock::now(); };

 private:
  struct Impl;
  Watcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zov::engine::watcher
