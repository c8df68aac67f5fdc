// The watcher's state, shared by the event and batch threads (watcher.cpp)
// and the live graph update (live.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/parse/parser.h"
#include "engine/graph/db.h"
#include "engine/ignore/ignore.h"
#include "engine/watcher/notifier.h"
#include "engine/watcher/resolve.h"
#include "engine/watcher/watcher.h"

namespace zov::engine::watcher {

inline constexpr std::chrono::milliseconds kDebounce{100};
inline constexpr size_t kMaxFileBytes = 512'000;

struct Watcher::Impl {
  Impl(Watcher& owner, std::string work_dir, graph::DB& db, ignore::Matcher matcher,
       std::unique_ptr<Notifier> notifier);

  Watcher& owner;
  const std::string workDir;  // absolute, without a trailing slash
  graph::DB& db;
  core::parse::Parser parser;  // batch thread only
  const ignore::Matcher matcher;
  std::unique_ptr<Notifier> fsw;

  // Event queue and debounce timer.
  std::mutex pendingMu;
  std::condition_variable pendingCv;
  std::map<std::string, uint32_t> pending;  // relative path -> kinds of its last event; handled in path order
  std::optional<std::chrono::steady_clock::time_point> timer;  // when the armed batch runs
  bool stopping = false;  // under pendingMu

  std::mutex processMu;  // held while a batch runs
  std::atomic<bool> stopRequested{false};

  // Maps of the latest snapshot; batch thread only (under processMu).
  bool mapsFilled = false;
  std::string mapsSnapshot;     // the latest snapshot they were filled from
  FileMap fileMap;              // path -> File node id
  std::unordered_map<std::string, std::string> exportMap;  // exported name -> path

  mutable std::shared_mutex activityMu;
  std::vector<ActivityEntry> activity;  // oldest first

  std::mutex edgeDeltaMu;
  std::map<std::string, EdgeUpdate> edgeDeltas;

  bool started = false;
  bool stopped = false;
  std::thread eventThread;
  std::thread batchThread;

  // watcher.cpp
  void WatchTree(const std::string& rel_root, bool queue_files);
  bool SkipDir(const std::string& rel) const;
  void Queue(const ChangeEvent& ev);
  void QueueRel(const std::string& rel, uint32_t kinds);
  void EventLoop();
  void Tick();
  void BatchLoop();
  void ProcessBatch();
  void ReportError(const Error& err);
  void recordActivity(const std::string& path, const std::string& op);
  void recordEdgeDelta(const std::string& path, std::vector<EdgeDelta> added, std::vector<EdgeDelta> removed);
  std::vector<EdgeUpdate> TakeEdgeDeltas();

  // live.cpp
  std::optional<std::string> LatestSnapshot();
  void FillMaps(const std::string& latest);
  void handleCreateOrModify(const std::string& rel, const std::string& abs);
  void handleDelete(const std::string& rel);
  std::vector<EdgeDelta> collectEdgesForFile(const std::string& file_id);
};

}  // namespace zov::engine::watcher
