/*
 * End-to-end tests of Watcher on a real temp tree through TreeTest. SetUp writes two files and
 * captures them so a latest snapshot exists; each test then starts the watcher, changes the tree
 * and checks what the Recorder received. Settle writes a sentinel file and waits for its update:
 * batches run in order and paths within one are sorted, so everything before the sentinel has been
 * handled, and most tests drop it as the last update. Timing-dependent tests measure their own
 * pace and relax or skip their checks when the machine was too slow.
 */
#include "engine/watcher/watcher.h"

#include <sys/stat.h>

#include <atomic>
#include <deque>

#include "engine/watcher/watcher_testing.h"

namespace zov::engine::watcher {
namespace {

using namespace std::chrono_literals;
using testing::TreeTest;
using Updates = std::vector<std::pair<std::string, std::string>>;

class WatcherTest : public TreeTest {
 protected:
  void SetUp() override {
    Write("app/main.py", "def main():\n    pass\n");
    Write("README.md", "# readme\n");
    Capture();
  }
};

// Five writes about 50 ms apart each restart the quiet period, so a single update should follow
// the last one.
TEST_F(WatcherTest, BurstOfWritesGivesOneUpdateAfterTheQuietPeriod) {
  StartWatcher();
  std::vector<std::chrono::steady_clock::time_point> writes;  // when each write began
  for (int i = 0; i < 5; ++i) {
    writes.push_back(std::chrono::steady_clock::now());
    Write("app/main.py", "def main():\n    return " + std::to_string(i) + "\n");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(rec.WaitFor("app/main.py", "updated"));
  Settle();
  Updates got = rec.Updates();
  auto times = rec.UpdateTimes();
  int count = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].first != "app/main.py") continue;
    ++count;
    // An update only ever follows 100 ms without events.
    auto last = *std::prev(std::upper_bound(writes.begin(), writes.end(), times[i]));
    EXPECT_GE(times[i] - last, 100ms);
    std::cerr << "update " << std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - writes.back()).count()
              << " ms after the last write began\n";
  }
  std::chrono::steady_clock::duration widest{};
  for (size_t i = 1; i < writes.size(); ++i) widest = std::max(widest, writes[i] - writes[i - 1]);
  // 80 ms leaves a margin below the 100 ms quiet period; a wider gap may rightly split the burst
  // into more than one update.
  if (widest < 80ms) {
    EXPECT_EQ(count, 1);
  } else {
    // A loaded machine stretched a pause past the quiet period.
    EXPECT_GE(count, 1);
  }
}

TEST_F(WatcherTest, LastEventOfAPathDecides) {
  Write("app/other.py", "y = 1\n");
  Capture();
  StartWatcher();
  // Written then removed within the quiet period: a deletion only.
  Write("app/other.py", "y = 2\n");
  Remove("app/other.py");
  // Removed then written again: an update only.
  Remove("app/main.py");
  Write("app/main.py", "def main():\n    return 1\n");
  // Created and removed again: nothing, the snapshot never held it.
  Write("app/fleeting.py", "x = 1\n");
  Remove("app/fleeting.py");
  Settle();
  Updates got = rec.Updates();
  got.pop_back();  // the sentinel
  // Sorted so the check does not depend on how the events fell into batches.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Updates{{"app/main.py", "updated"}, {"app/other.py", "delete"}}));
  // The deletion took other.py out of the latest snapshot; the fleeting file never entered it.
  auto files = LatestFiles();
  EXPECT_EQ(files.count("app/other.py"), 0u);
  EXPECT_EQ(files.count("app/main.py"), 1u);
  EXPECT_EQ(files.count("app/fleeting.py"), 0u);
}

TEST_F(WatcherTest, AttributeChangeAloneDoesNothing) {
  StartWatcher();
  // chmod yields no create, write, remove or rename kind, so ProcessBatch calls no handler and
  // nothing is recorded.
  ASSERT_EQ(chmod((root + "/app/main.py").c_str(), 0600), 0);
  Settle();
  EXPECT_EQ(rec.Updates().size(), 1u);  // the sentinel only
  for (const auto& a : w->GetActivity()) EXPECT_NE(a.Path, "app/main.py");
}

TEST_F(WatcherTest, EditorStyleSaveIsOneUpdate) {
  StartWatcher();
  // The swap file's write and rename must give no update of their own; only main.py's update is
  // expected.
  Write("app/.main.py.swp", "def main():\n    return 2\n");
  std::filesystem::rename(root + "/app/.main.py.swp", root + "/app/main.py");
  ASSERT_TRUE(rec.WaitFor("app/main.py", "updated"));
  Settle();
  Updates got = rec.Updates();
  got.pop_back();
  EXPECT_EQ(got, (Updates{{"app/main.py", "updated"}}));
}

TEST_F(WatcherTest, DropsDataDirectoriesAndIgnoredPaths) {
  // *.log drops trace.log, build/ drops the files in build, and the @semantic-ignore rule on gen/
  // keeps that directory unwatched.
  Write(".gitignore", "*.log\nbuild/\ngen/   @semantic-ignore\n");
  Write(".zovignore", "secret.py\n");
  Write("build/out.py", "x = 1\n");
  Write("gen/made.py", "x = 1\n");
  // .git exists before Start, so WatchTree skips it; .zov was made by TreeTest.
  std::filesystem::create_directories(root + "/.git");
  StartWatcher();
  Write(".git/hook.py", "x = 1\n");
  Write(".zov/extra.py", "x = 1\n");
  Write("trace.log", "log\n");
  Write("secret.py", "x = 1\n");
  Write("build/out.py", "x = 2\n");
  Write("gen/made.py", "x = 2\n");  // its directory is not watched
  Write("gen.py", "x = 1\n");        // the semantic-only rule is for the directory
  Settle();
  Updates got = rec.Updates();
  got.pop_back();
  EXPECT_EQ(got, (Updates{{"gen.py", "updated"}}));
}

TEST_F(WatcherTest, FileOfSemanticOnlyIgnoredNameIsProcessed) {
  // A @semantic-ignore rule does not trip Match, which is the only check Queue makes on files, so
  // this file is still handled.
  Write(".zovignore", "skipped.py   @semantic-ignore\n");
  StartWatcher();
  Write("skipped.py", "x = 1\n");
  EXPECT_TRUE(rec.WaitFor("skipped.py", "updated"));
}

TEST_F(WatcherTest, DirectoriesCreatedAfterStartAreWatched) {
  StartWatcher();
  std::filesystem::create_directories(root + "/pkg");
  std::this_thread::sleep_for(200ms);  // the directory's own batch passes first
  Write("pkg/mod.py", "def f():\n    pass\n");
  EXPECT_TRUE(rec.WaitFor("pkg/mod.py", "updated"));
  // A tree made at once: files may exist before the watch is added.
  std::filesystem::create_directories(root + "/deep/a/b");
  Write("deep/a/b/leaf.py", "x = 1\n");
  EXPECT_TRUE(rec.WaitFor("deep/a/b/leaf.py", "updated"));
  // The second write proves that deep/a/b got a watch, not only that the scan found the file.
  Write("deep/a/b/leaf.py", "x = 2\n");
  EXPECT_TRUE(rec.WaitFor("deep/a/b/leaf.py", "updated"));
  // A directory made later that is a data directory stays unwatched.
  std::filesystem::create_directories(root + "/deep/.git");
  std::this_thread::sleep_for(200ms);
  rec.Clear();
  Write("deep/.git/x.py", "x = 1\n");
  Settle();
  // Only the sentinel.
  EXPECT_EQ(rec.Updates().size(), 1u);
}

TEST_F(WatcherTest, DirectoryMovedAwayTakesItsFilesOut) {
  Write("lib/a.py", "a = 1\n");
  Write("lib/sub/b.py", "b = 1\n");
  Capture();
  testutil::TempDir elsewhere;
  StartWatcher();
  // Only lib itself moves, yet each file that was under it is expected as its own deletion.
  std::filesystem::rename(root + "/lib", elsewhere.Path("lib"));
  EXPECT_TRUE(rec.WaitFor("lib/a.py", "delete"));
  EXPECT_TRUE(rec.WaitFor("lib/sub/b.py", "delete"));
  // Writes in the moved directory no longer count for this tree.
  rec.Clear();
  std::ofstream(elsewhere.Path("lib/a.py")) << "a = 2\n";
  Settle();
  // Only the sentinel is expected.
  EXPECT_EQ(rec.Updates().size(), 1u);
}

TEST_F(WatcherTest, MissingWorkTreeStartsAndWatchesNothing) {
  // Start must not throw: WatchTree catches the failing Add on the missing root and skips it.
  auto missing = Watcher::New(root + "/nowhere", db);
  EXPECT_NO_THROW(missing->Start());
  missing->Stop();
}

TEST_F(WatcherTest, StartTwiceOrAfterStopFails) {
  StartWatcher();
  // The started flag rejects a second Start.
  EXPECT_THROW(w->Start(), Error);
  w->Stop();
  // The stopped flag rejects Start after Stop, even though started is set too.
  EXPECT_THROW(w->Start(), Error);
  w->Stop();  // again: nothing
}

TEST_F(WatcherTest, ActivityIsReportedForFiveMinutesAndKeptForTen) {
  // Clock reads a shared atomic count of minutes, so the test moves time without waiting; the
  // shared_ptr keeps the counter alive inside the lambda.
  auto now = std::make_shared<std::atomic<int64_t>>(0);  // minutes past a fixed time
  auto base = std::chrono::system_clock::now();
  NewWatcher().Clock = [now, base] { return base + std::chrono::minutes(now->load()); };
  StartWatcher();
  Write("app/new.py", "x = 1\n");
  ASSERT_TRUE(rec.WaitFor("app/new.py", "updated"));
  ASSERT_EQ(w->GetActivity().size(), 1u);
  EXPECT_EQ(w->GetActivity()[0].Operation, "created");
  EXPECT_EQ(ToJSON(w->GetActivity()[0])["path"], "app/new.py");
  EXPECT_EQ(ToJSON(w->GetActivity()[0])["op"], "created");
  *now = 4;
  EXPECT_EQ(w->GetActivity().size(), 1u);
  *now = 5;
  EXPECT_TRUE(w->GetActivity().empty());
  *now = 9;  // still kept: a new entry is appended, the old one stays hidden
  rec.Clear();
  Write("app/new.py", "x = 2\n");
  ASSERT_TRUE(rec.WaitFor("app/new.py", "updated"));
  // Only the entry from minute 9 is within 5 minutes; pruning at minute 9 removes entries at or
  // before minute -1, so the old one stays stored but hidden.
  ASSERT_EQ(w->GetActivity().size(), 1u);
  EXPECT_EQ(w->GetActivity()[0].Operation, "modified");
  // The time string ends in Z, so it is written in UTC.
  EXPECT_EQ(ToJSON(w->GetActivity()[0])["time"].get<std::string>().back(), 'Z');
}

TEST_F(WatcherTest, TickReportsActivityAndEdgeDeltas) {
  Write("web/util.ts", "export function save() {}\n");
  Capture();
  // Long enough for the three updates below to fall between two ticks.
  NewWatcher().TickInterval = 2s;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<ActivityEntry>> activity;
  std::vector<EdgeUpdate> deltas;
  std::string delta_snapshot;
  w->OnActivity = [&](const std::vector<ActivityEntry>& a) {
    std::lock_guard lock(mu);
    activity.push_back(a);
    cv.notify_all();
  };
  w->OnEdgeDeltas = [&](const std::string& snap, const std::vector<EdgeUpdate>& u) {
    std::lock_guard lock(mu);
    delta_snapshot = snap;
    deltas.insert(deltas.end(), u.begin(), u.end());
    cv.notify_all();
  };
  auto started = std::chrono::steady_clock::now();
  w->Start();
  Write("web/util.ts", "export function save() {}\n");  // its export enters the name map
  ASSERT_TRUE(rec.WaitFor("web/util.ts", "updated"));
  Write("web/app.ts", "import { save } from './util';\nsave();\n");
  ASSERT_TRUE(rec.WaitFor("web/app.ts", "updated"));
  Write("web/app.ts", "export function run() {}\n");
  ASSERT_TRUE(rec.WaitFor("web/app.ts", "updated", 2));
  // Measured before waiting on the callbacks; if the three updates took 2 s or more they may have
  // fallen into two ticks, and the exact checks below are skipped.
  bool one_interval = std::chrono::steady_clock::now() - started < 2s;
  std::unique_lock lock(mu);
  auto app_updates = [&] {
    return std::count_if(deltas.begin(), deltas.end(), [](const EdgeUpdate& u) { return u.File == "web/app.ts"; });
  };
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return app_updates() > 0; }));
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return activity.size() >= 2; }));
  // The snapshot id passed to OnEdgeDeltas is the target of snap.latest.
  EXPECT_EQ(delta_snapshot, ref::RefManager(db).Get("snap.latest")->TargetID);
  if (!one_interval) GTEST_SKIP() << "the updates straddled a tick on this loaded machine";
  ASSERT_EQ(app_updates(), 1);
  const EdgeUpdate& u = *std::find_if(deltas.begin(), deltas.end(), [](const EdgeUpdate& u) { return u.File == "web/app.ts"; });
  std::vector<std::string> added, removed;
  for (const auto& d : u.AddedEdges) added.push_back(d.Type);
  for (const auto& d : u.RemovedEdges) removed.push_back(d.Type);
  // First version: imports and calls util.ts; second: defines run, imports nothing.
  ASSERT_GE(added.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(added.begin(), added.begin() + 2), (std::vector<std::string>{"IMPORTS", "CALLS"}));
  for (size_t i = 2; i < added.size(); ++i) EXPECT_EQ(added[i], "DEFINES_IN");
  // The second version drops exactly the IMPORTS and CALLS edges added by the first.
  EXPECT_EQ(removed, (std::vector<std::string>{"IMPORTS", "CALLS"}));
  // Every tick reports what is younger than 5 minutes, again and again.
  std::vector<std::string> ops;
  for (const auto& a : activity.back()) ops.push_back(a.Path + " " + a.Operation);
  EXPECT_EQ(ops, (std::vector<std::string>{"web/util.ts modified", "web/app.ts created", "web/app.ts modified"}));
}

// A notifier whose directories cannot be watched: the system's limit.
class FullNotifier : public Notifier {
 public:
  // Every Add throws the limit error, so every directory the walk visits counts as unwatched.
  void Add(const std::string& dir) override { throw WatchLimitError("watching " + dir + ": watch limit reached"); }
  NotifierBatch Wait(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mu_);
    // Returns no events, only Closed once Close has been called or the deadline has passed.
    cv_.wait_until(lock, deadline, [&] { return closed_; });
    return {.Closed = closed_};
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

// root, app from SetUp, a and a/b make four directories; .zov is skipped. Errors are read right
// after Start because WatchTree runs inside it.
TEST_F(WatcherTest, WatchLimitIsReportedOnce) {
  Write("a/b/c.py", "x = 1\n");
  w = Watcher::New(root, db, std::make_unique<FullNotifier>());
  rec.Attach(*w);
  w->Start();
  ASSERT_EQ(rec.Errors().size(), 1u);
  EXPECT_NE(rec.Errors()[0].find("watch limit reached"), std::string::npos);
  EXPECT_NE(rec.Errors()[0].find("4 directories are not watched"), std::string::npos) << rec.Errors()[0];
}

TEST_F(WatcherTest, StopDropsAnArmedBatch) {
  StartWatcher();
  Write("app/main.py", "def main():\n    return 3\n");
  std::this_thread::sleep_for(20ms);  // queued, quiet period running
  w->Stop();
  // Any batch run after Stop would touch a closed database; no update may come at all.
  db.Close();  // the owner closes its database right after Stop
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(rec.Updates().empty());
}

TEST_F(WatcherTest, StopWaitsForARunningBatch) {
  NewWatcher();
  std::atomic<bool> in_batch{false}, finished{false};
  // The callback sleeps so Stop is called while the batch is still inside it.
  w->OnUpdate = [&](const std::string&, const std::string&) {
    in_batch = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  };
  w->Start();
  Write("app/one.py", "x = 1\n");
  // Two paths in one batch: Stop lands during the first file's callback, ProcessBatch returns
  // before the second, and Stop returns only once the first callback has finished.
  Write("app/two.py", "x = 1\n");
  while (!in_batch) std::this_thread::sleep_for(5ms);
  w->Stop();
  EXPECT_TRUE(finished);
  db.Close();
}

}  // namespace
}  // namespace zov::engine::watcher
