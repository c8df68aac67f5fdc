// The watcher's threads: the event thread queues change events and ticks,
// the batch thread waits for the quiet period and handles the batch.
#include "engine/watcher/watcher.h"

#include <execinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/base/timefmt.h"
#include "engine/watcher/impl.h"

namespace zov::engine::watcher {
namespace fs = std::filesystem;

namespace {

// Entries older than 10 minutes are erased only when a new one is recorded, and GetActivity shows
// only those younger than 5, so entries between 5 and 10 minutes old are kept but hidden.
constexpr std::chrono::minutes kActivityKept{10};
constexpr std::chrono::minutes kActivityReported{5};
// The loop stops appending once 4096 bytes are reached, and the resize below trims the last line
// that crossed the limit.
constexpr size_t kMaxTraceBytes = 4096;

// Takes up to 64 frames of the calling thread, one symbol line each; if backtrace_symbols returns
// null the result is empty.
std::string StackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; names && i < n && out.size() < kMaxTraceBytes; ++i) {
    out += names[i];
    out += '\n';
  }
  free(names);
  if (out.size() > kMaxTraceBytes) out.resize(kMaxTraceBytes);
  return out;
}

// The name after the last slash, or the whole string when there is none: "a/b/.git" gives ".git".
std::string LastElement(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Uses lstat, so a symlink to a directory is not a directory here and is never watched through.
bool IsDirNoFollow(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

nlohmann::json ToJSON(const ActivityEntry& entry) {
  return {{"path", entry.Path}, {"op", entry.Operation}, {"time", FormatRFC3339Nano(entry.Timestamp)}};
}

// Membership is a linear search with operator== over (Src, Type, Dst), so the diff is quadratic;
// duplicates in one list count as present if the other list holds the edge once.
EdgeDiff diffEdges(const std::vector<EdgeDelta>& old_edges, const std::vector<EdgeDelta>& new_edges) {
  auto contains = [](const std::vector<EdgeDelta>& list, const EdgeDelta& e) {
    return std::find(list.begin(), list.end(), e) != list.end();
  };
  EdgeDiff diff;
  for (const EdgeDelta& e : new_edges) {
    if (!contains(old_edges, e)) diff.Added.push_back(e);
  }
  for (const EdgeDelta& e : old_edges) {
    if (!contains(new_edges, e)) diff.Removed.push_back(e);
  }
  return diff;
}

Watcher::Impl::Impl(Watcher& owner, std::string work_dir, graph::DB& db, ignore::Matcher matcher,
                     std::unique_ptr<Notifier> notifier)
    : owner(owner),
      workDir(std::move(work_dir)),
      db(db),
      parser(core::parse::NewParser()),
      matcher(std::move(matcher)),
      fsw(std::move(notifier)) {}

std::unique_ptr<Watcher> Watcher::New(const std::string& work_dir, graph::DB& db) {
  std::unique_ptr<Notifier> notifier;
  try {
    notifier = NewInotifyNotifier();
  } catch (const std::exception& e) {
    throw Error("creating file watcher", e);
  }
  return New(work_dir, db, std::move(notifier));
}

std::unique_ptr<Watcher> Watcher::New(const std::string& work_dir, graph::DB& db,
                                      std::unique_ptr<Notifier> notifier) {
  // The root is absolute, normalized and has no trailing slash except for "/", because Queue cuts
  // it off event paths by its length.
  std::string root = fs::absolute(work_dir).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  ignore::Matcher matcher;
  try {
    matcher = ignore::Matcher::LoadFromDir(root);
  } catch (const std::exception& e) {
    throw Error("loading ignore patterns", e);
  }
  // Impl keeps a reference to its owning Watcher, so the Watcher is made first with an empty impl_
  // and filled in afterwards.
  std::unique_ptr<Watcher> w(new Watcher(nullptr));
  w->impl_ = std::make_unique<Impl>(*w, root, db, std::move(matcher), std::move(notifier));
  return w;
}

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Watcher::~Watcher() { Stop(); }

void Watcher::Start() {
  Impl& s = *impl_;
  if (s.stopped) throw Error("starting file watcher: it was stopped");
  if (s.started) throw Error("starting file watcher: already started");
  s.started = true;
  // The tree is watched synchronously before either thread exists. Watch-limit errors therefore
  // reach OnError before Start returns, and files already present are not queued (queue_files
  // false).
  s.WatchTree("", false);
  s.batchThread = std::thread(&Impl::BatchLoop, &s);
  s.eventThread = std::thread(&Impl::EventLoop, &s);
}

void Watcher::Stop() {
  if (!impl_) return;
  Impl& s = *impl_;
  if (s.stopped) return;
  // stopRequested ends EventLoop's loop and makes ProcessBatch return between files; closing the
  // notifier wakes a Wait in progress with Closed.
  s.stopped = true;
  s.stopRequested = true;
  s.fsw->Close();
  // The event thread is joined before the batch thread is told to stop, so no QueueRel can rearm
  // the timer after it is reset.
  if (s.eventThread.joinable()) s.eventThread.join();
  {
    std::lock_guard lock(s.pendingMu);
    s.stopping = true;
    // Resetting the timer drops a batch still in its quiet period; its pending paths stay but are
    // never processed, since BatchLoop checks stopping first.
    s.timer.reset();
  }
  s.pendingCv.notify_all();
  // A batch already in ProcessBatch runs until it checks stopRequested at its next file; join
  // waits for that.
  if (s.batchThread.joinable()) s.batchThread.join();
}

std::vector<ActivityEntry> Watcher::GetActivity() const {
  const Impl& s = *impl_;
  // The owner's Clock is used so tests can move time. The comparison is strict: with an entry at
  // minute 0 and now at minute 5, the cutoff equals the entry's time and the entry is hidden.
  auto cutoff = Clock() - kActivityReported;
  std::shared_lock lock(s.activityMu);
  std::vector<ActivityEntry> out;
  for (const ActivityEntry& e : s.activity) {
    if (e.Timestamp > cutoff) out.push_back(e);
  }
  return out;
}

bool Watcher::Impl::SkipDir(const std::string& rel) const {
  std::string name = LastElement(rel);
  // .git and .zov are skipped by their last element at any depth; any other directory is skipped
  // when MatchSemantic matches it as a directory.
  return name == ".zov" || name == ".git" || matcher.MatchSemantic(rel, true);
}

// Adds watches on rel_root and the directories below it, parents first; with
// queue_files, the files found are queued as created (a directory that
// appears while the watcher runs may already hold files when its watch is
// added).
void Watcher::Impl::WatchTree(const std::string& rel_root, bool queue_files) {
  // Depth-first with an explicit stack; the root rel_root is the empty string for the whole tree.
  std::vector<std::string> todo{rel_root};
  std::optional<std::string> limit_error;
  size_t unwatched = 0;
  while (!todo.empty()) {
    std::string rel = std::move(todo.back());
    todo.pop_back();
    std::string abs = rel.empty() ? workDir : workDir + "/" + rel;
    try {
      fsw->Add(abs);
    } catch (const WatchLimitError& e) {
      // Only the first limit message is kept and the rest are counted, so one error covers all of
      // them. The listing below still runs, so subdirectories are visited and counted too.
      if (!limit_error) limit_error = e.what();
      ++unwatched;
    } catch (const std::exception&) {
      // Any other failure to add skips this directory's listing and therefore everything below it.
      continue;  // gone or unreadable: nothing to watch below it either
    }
    std::error_code ec;
    fs::directory_iterator it(abs, ec);
    if (ec) continue;
    std::vector<std::string> subdirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string child = (rel.empty() ? "" : rel + "/") + it->path().filename().string();
      // symlink_status, so symlinked directories are not followed and symlinked files are not
      // queued.
      fs::file_status st = it->symlink_status(ec);
      if (ec) continue;
      if (fs::is_directory(st)) {
        if (!SkipDir(child)) subdirs.push_back(child);
      } else if (queue_files && fs::is_regular_file(st)) {
        // Queued as OpCreate, so a file written before the watch on its new directory existed is
        // still handled.
        if (!matcher.Match(child, false)) QueueRel(child, OpCreate);
      }
    }
    // Reversed so that the stack hands them out in directory order.
    todo.insert(todo.end(), subdirs.rbegin(), subdirs.rend());
  }
  if (limit_error) {
    ReportError(Error(fmt::format("{}; {} director{} not watched", *limit_error, unwatched,
                                  unwatched == 1 ? "y is" : "ies are")));
  }
}

void Watcher::Impl::Queue(const ChangeEvent& ev) {
  // Keeps only paths strictly inside workDir: with workDir "/r", "/r/a" passes while "/r", "/rx/a"
  // and paths elsewhere are dropped.
  if (ev.Path.size() <= workDir.size() + 1 || !ev.Path.starts_with(workDir) || ev.Path[workDir.size()] != '/') {
    return;
  }
  std::string rel = ev.Path.substr(workDir.size() + 1);
  // These prefixes catch anything under the top-level .zov and .git; nested ones are excluded by
  // SkipDir when watches are added.
  if (rel.starts_with(".zov/") || rel.starts_with(".git/")) return;
  if (matcher.Match(rel, false)) return;
  // A new directory is watched together with its subtree, and its files are queued; the directory
  // path itself is still queued below.
  if ((ev.Kinds & OpCreate) && IsDirNoFollow(ev.Path)) {
    if (SkipDir(rel)) return;
    WatchTree(rel, true);
  }
  QueueRel(rel, ev.Kinds);
}

void Watcher::Impl::QueueRel(const std::string& rel, uint32_t kinds) {
  {
    std::lock_guard lock(pendingMu);
    // Overwriting the earlier kinds makes a path's last event decide, so written then removed is
    // only a removal. Each event moves the deadline to a full quiet period after itself.
    pending[rel] = kinds;
    timer = std::chrono::steady_clock::now() + kDebounce;
  }
  pendingCv.notify_all();
}

void Watcher::Impl::EventLoop() {
  auto next_tick = std::chrono::steady_clock::now() + owner.TickInterval;
  while (!stopRequested) {
    // Wait returns by next_tick at the latest, so ticks happen even when no events come.
    NotifierBatch batch = fsw->Wait(next_tick);
    for (const ChangeEvent& ev : batch.Events) {
      try {
        Queue(ev);
      } catch (const std::exception& e) {
        ReportError(Error("queueing " + ev.Path, e));
      }
    }
    for (const std::string& err : batch.Errors) ReportError(Error(err));
    // Closed comes from Stop's Close; the events of that last batch are still queued first.
    if (batch.Closed) break;
    // The next tick is scheduled from the end of this one, so the interval drifts by the time a
    // tick takes.
    if (std::chrono::steady_clock::now() >= next_tick) {
      try {
        Tick();
      } catch (const std::exception& e) {
        ReportError(Error("reporting file activity", e));
      }
      next_tick = std::chrono::steady_clock::now() + owner.TickInterval;
    }
  }
}

void Watcher::Impl::Tick() {
  if (owner.OnActivity) {
    std::vector<ActivityEntry> recent = owner.GetActivity();
    if (!recent.empty()) owner.OnActivity(recent);
  }
  if (owner.OnEdgeDeltas) {
    std::vector<EdgeUpdate> updates = TakeEdgeDeltas();
    if (updates.empty()) return;
    // Deltas are taken before the snapshot is looked up, so without a latest snapshot they are
    // dropped.
    if (std::optional<std::string> latest = LatestSnapshot()) owner.OnEdgeDeltas(*latest, updates);
  }
}

void Watcher::Impl::BatchLoop() {
  std::unique_lock lock(pendingMu);
  // Under pendingMu, there are three states. With no timer, the thread waits for a notify. With an
  // armed timer, it waits until the deadline, which a later QueueRel may move. When the deadline
  // has passed, the timer is cleared and the batch runs with the lock released, so events keep
  // being queued meanwhile.
  while (!stopping) {
    if (!timer) {
      pendingCv.wait(lock);
    } else if (std::chrono::steady_clock::now() < *timer) {
      pendingCv.wait_until(lock, *timer);
    } else {
      timer.reset();
      lock.unlock();
      ProcessBatch();
      lock.lock();
    }
  }
}

void Watcher::Impl::ProcessBatch() {
  // processMu is held for the whole batch, so two batches never run at once.
  std::lock_guard process(processMu);
  std::map<std::string, uint32_t> batch;
  {
    std::lock_guard lock(pendingMu);
    // The swap takes every pending path at once and leaves pending empty for events that arrive
    // during processing.
    batch.swap(pending);
  }
  // std::map order, so the paths of a batch are handled sorted; Settle's sentinel relies on this.
  for (const auto& [rel, kinds] : batch) {
    if (stopRequested) return;
    try {
      // Removal or rename wins over create or write in the same kinds. Kinds holding none of these
      // bits, such as an attribute change alone, call no handler.
      if (kinds & (OpRemove | OpRename)) {
        handleDelete(rel);
      } else if (kinds & (OpCreate | OpWrite)) {
        handleCreateOrModify(rel, workDir + "/" + rel);
      }
    } catch (const std::exception& e) {
      // The trace is taken here in the catch, not where the exception was thrown; the batch goes
      // on with the next path.
      ReportError(Error(fmt::format("panic processing {}: {}\n{}", rel, e.what(), StackTrace())));
    }
  }
}

void Watcher::Impl::ReportError(const Error& err) {
  if (owner.OnError) owner.OnError(err);
}

void Watcher::Impl::recordActivity(const std::string& path, const std::string& op) {
  auto now = owner.Clock();
  std::unique_lock lock(activityMu);
  activity.push_back({path, op, now});
  // Pruning runs only when an entry is recorded, measured from the new entry's time; entries
  // exactly 10 minutes old are removed too.
  std::erase_if(activity, [&](const ActivityEntry& e) { return e.Timestamp <= now - kActivityKept; });
}

void Watcher::Impl::recordEdgeDelta(const std::string& path, std::vector<EdgeDelta> added,
                                    std::vector<EdgeDelta> removed) {
  // Without OnEdgeDeltas, or with nothing changed, nothing is kept.
  if (!owner.OnEdgeDeltas || (added.empty() && removed.empty())) return;
  std::lock_guard lock(edgeDeltaMu);
  // Deltas of one path between ticks accumulate in a single EdgeUpdate in recording order, so an
  // edge added and later removed appears in both lists.
  EdgeUpdate& u = edgeDeltas[path];
  u.File = path;
  u.AddedEdges.insert(u.AddedEdges.end(), added.begin(), added.end());
  u.RemovedEdges.insert(u.RemovedEdges.end(), removed.begin(), removed.end());
}

std::vector<EdgeUpdate> Watcher::Impl::TakeEdgeDeltas() {
  std::lock_guard lock(edgeDeltaMu);
  std::vector<EdgeUpdate> out;
  out.reserve(edgeDeltas.size());
  // Moved out and then cleared, so each delta is reported once.
  for (auto& [path, u] : edgeDeltas) out.push_back(std::move(u));
  edgeDeltas.clear();
  return out;
}

}  // namespace zov::engine::watcher
