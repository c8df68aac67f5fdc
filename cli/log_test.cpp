/*
 * Tests two parts of `zov log`: the date grammar behind --since and --until, checked against a
 * fixed instant, and the merging of snapshot refs with a workspace's change sets into one
 * newest-first list. The DateGrammar fixture pins TZ to UTC for each test and then restores it, so
 * local-time results such as "today" land on exact UTC instants. The log-entry test builds a
 * temporary graph store with snapshots, refs, rewritten ref-log times and a workspace, then checks
 * the order, names, times and metadata of the entries.
 */
#include "cli/log.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "core/base/hex.h"
#include "core/testutil/tempdir.h"
#include "engine/graph/nodes.h"
#include "engine/ref/ref.h"

namespace zov::cli {
namespace {

using namespace std::chrono;

// Sets the time zone to UTC so that the grammar's local time equals UTC, and restores whatever TZ
// was set before.
class DateGrammar : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the value and whether TZ existed at all are saved, because an unset TZ and an empty TZ
    // are different settings.
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    had_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(DateGrammar, Table) {
  // The instant has a sub-second part so the table can show that relative units keep the
  // milliseconds, while "today" and absolute dates fall on whole days or seconds.
  const system_clock::time_point now = sys_days{2026y / April / 7} + 9h + 5min + 3s + 250ms;
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> want;
  };
  // Months and years move by the calendar: "1 month ago" from April 7 is March 7 at the same time
  // of day, not 30 days back. A leading minus reverses the direction, so "-1 day" lands one day
  // after now. A date that does not exist (February 30), digits without padding, a doubled space
  // and a count too large to represent all give nothing.
  const Case cases[] = {
      {"2 weeks ago", now - days(14)},
      {"3 days", now - days(3)},
      {"1 hr ago", now - 1h},
      {"  90 MINS AGO ", now - 90min},
      {"1 minute", now - 1min},
      {"+2 hours", now - 2h},
      {"-1 day", now + days(1)},
      {"1 month ago", sys_days{2026y / March / 7} + 9h + 5min + 3s + 250ms},
      {"1 year", sys_days{2025y / April / 7} + 9h + 5min + 3s + 250ms},
      {"yesterday", now - days(1)},
      {"today", sys_days{2026y / April / 7}},
      {"last week", now - days(7)},
      {"last month", sys_days{2026y / March / 7} + 9h + 5min + 3s + 250ms},
      {"2026-04-01", sys_days{2026y / April / 1}},
      {"2026-04-01T10:30:00", sys_days{2026y / April / 1} + 10h + 30min},
      {"Apr 1 2026", sys_days{2026y / April / 1}},
      {"dec 25 2025", sys_days{2025y / December / 25}},
      {"next week", std::nullopt},
      {"2 fortnights ago", std::nullopt},
      {"2 weeks ago please", std::nullopt},
      {"weeks", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-4-1", std::nullopt},
      {"Apr  1 2026", std::nullopt},
      {"99999999999 days", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The input text is streamed into the failure message so a failing row names itself.
    EXPECT_EQ(parseRelativeDateAt(c.text, now), c.want) << c.text;
  }
}

// Snapshot refs and a workspace's change sets, merged by time: every entry is
// dated by the move of snap.latest to it, and a snapshot named by several
// refs appears once.
TEST(LogEntries, RefsAndWorkspaceMergedByTime) {
  testutil::TempDir dir;
  auto db = engine::graph::DB::Open(dir.Path("db.sqlite"), dir.Path("objects"));
  // Each snapshot gets a different fileCount so that the three nodes get distinct identifiers.
  auto snap = [&](int n) { return engine::graph::InsertNodeDirect(db, "Snapshot", {{"fileCount", n}}); };
  const std::string s1 = snap(1), s2 = snap(2), s3 = snap(3);
  engine::ref::RefManager refs(db);
  // snap.latest moves first to s1 and then to s3, which leaves two ref-log rows whose times set
  // those entries' dates.
  refs.SetWithMeta("snap.latest", s1, "Snapshot", "", {{"git.message", "one"}});
  refs.SetWithMeta("snap.latest", s3, "Snapshot", "", {{"git.message", "three"}});
  // The time-stamped ref also names s1, and s1 must still appear only once.
  refs.SetWithMeta("snap.20260101T000000.000", s1, "Snapshot", "", {{"git.message", "one"}});
  // A ref outside snap.* is ignored, so s2 can reach the log only through the workspace.
  refs.Set("tag.v1", s2, "Snapshot");  // not a snap. ref
  // Ref times as capture leaves them: the time-stamped ref written long
  // after snap.latest moved to s1.
  db.Exec("UPDATE ref_log SET moved_at = 1000 WHERE name = 'snap.latest' AND new_target = ?",
          core::sqlite::Blob{s1});
  // The snap.latest moves get fixed times of 1000 and 3000. The entry for s1 must carry 1000 even
  // though its time-stamped ref was written later.
  db.Exec("UPDATE ref_log SET moved_at = 3000 WHERE name = 'snap.latest' AND new_target = ?",
          core::sqlite::Blob{s3});

  // This change set points at s2 and is created at 2000, which places it between the two snapshot
  // times.
  const std::string cs = engine::graph::InsertNodeDirect(
      db, "ChangeSet", {{"head", BytesToHex(s2)}, {"createdAt", 2000}, {"description", "staged"}});
  // A change set whose head is not hex. Together with the "not-hex" id and a snapshot id listed as
  // an open change set, it must add no entry of its own, as the count of three below shows.
  const std::string bad = engine::graph::InsertNodeDirect(db, "ChangeSet", {{"head", "zz"}, {"createdAt", 2500}});
  engine::graph::Tx tx = db.BeginTx();
  engine::graph::InsertWorkspace(tx, std::string(16, 'w'),
                                 {{"name", "feat"},
                                  {"openChangeSets", {BytesToHex(cs), BytesToHex(bad), "not-hex", BytesToHex(s3)}}});
  tx.Commit();

  // Expected order: s3 at 3000, then the workspace head on s2 with its description carried as
  // zov.message, then s1 at 1000.
  auto entries = collectLogEntries(db, "feat");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].TargetID, s3);
  EXPECT_EQ(entries[0].UpdatedAt, 3000);
  EXPECT_EQ(entries[1].Name, "ws.feat.head");
  EXPECT_EQ(entries[1].TargetID, s2);
  EXPECT_EQ(entries[1].Meta.at("zov.message"), "staged");
  EXPECT_EQ(entries[2].TargetID, s1);
  EXPECT_EQ(entries[2].UpdatedAt, 1000);

  // An unknown workspace raises no error; the two snapshot entries remain.
  EXPECT_EQ(collectLogEntries(db, "unknown").size(), 2u);
}

}  // namespace
}  // namespace zov::cli
