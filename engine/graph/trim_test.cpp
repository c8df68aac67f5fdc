/*
 * Tests TrimToSnapshots on graphs built with the history fixture: refusals leave the node and edge
 * count unchanged, a mixed graph keeps exactly what the kept snapshot, workspaces and edge anchors
 * need, and a database with no logs table still trims.
 */
#include "engine/graph/trim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "engine/graph/history_fixture.h"

namespace zov::engine::graph {
namespace {

using testing::HistoryTest;

class TrimTest : public HistoryTest {
 protected:
  // Returns the message of a thrown zov Error, or "no error" when the trim succeeds; other
  // exception types propagate.
  std::string Fails(const std::vector<std::string>& keep) {
    try {
      TrimToSnapshots(db_, keep);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }
  // Nodes plus edges, used as a fingerprint that a refused trim changed nothing.
  int64_t Rows() { return Count("SELECT (SELECT COUNT(*) FROM nodes) + (SELECT COUNT(*) FROM edges)"); }
};

TEST_F(TrimTest, RefusesWhatWouldLoseTheGraph) {
  std::string file = File("a.txt", "a\n");
  std::string s1 = Snapshot({file}, "1");
  std::string s2 = Snapshot({file, File("b.txt", "b\n")}, "2");
  int64_t before = Rows();

  EXPECT_EQ(Fails({}), "trim: no snapshots to keep — refusing to empty the graph");
  // s1 and s2 exist, and the 32-byte id of 'x' characters is in no node, so one of three is
  // missing.
  EXPECT_EQ(Fails({s1, s2, std::string(32, 'x')}), "trim: 1 of 3 snapshots to keep are not in this graph — refusing");
  // The id exists, but as a File node, and the kept-snapshot check counts only Snapshot nodes.
  EXPECT_EQ(Fails({file}), "trim: 1 of 1 snapshots to keep are not in this graph — refusing");
  EXPECT_EQ(Rows(), before);
  // A failed trim leaves no working table behind on the pooled connection.
  EXPECT_NO_THROW(TrimToSnapshots(db_, {s1, s1}));
}

TEST_F(TrimTest, KeepsWhatTheKeptSnapshotsNeed) {
  std::string shared = File("shared.go", "package shared\n");
  std::string kept_only = File("kept.go", "same bytes\n");
  // Same bytes as kept.go, so this dropped file's object must survive.
  std::string dropped_twin = File("twin.go", "same bytes\n");
  // The only dropped file whose bytes no kept file holds, so its object is the one removed.
  std::string dropped_only = File("gone.go", "only the old snapshot\n");
  std::string keep = Snapshot({shared, kept_only}, "keep");
  std::string old = Snapshot({shared, dropped_twin, dropped_only}, "old");

  std::string shared_sym = InsertNodeDirect(db_, "Symbol", {{"fqName", "shared.F"}});
  // Defined in a file the kept snapshot still has, so the symbol stays.
  InsertEdgeDirect(db_, shared_sym, "DEFINES_IN", shared, old);
  std::string gone_sym = InsertNodeDirect(db_, "Symbol", {{"fqName", "gone.G"}});
  // Defined only in a dropped file, so the symbol goes.
  InsertEdgeDirect(db_, gone_sym, "DEFINES_IN", dropped_only, old);
  // A call site of the dropped file that names a call between kept files.
  std::string call_site = InsertNodeDirect(db_, "Symbol", {{"calleeName", "F"}, {"callerFile", "gone.go"}});
  // call_site is passed as the anchor of a CALLS edge between two kept files, which rescues it
  // from drop_node.
  InsertEdgeDirect(db_, kept_only, "CALLS", shared, call_site);

  std::string ws(16, 'w');
  Tx tx = db_.BeginTx();
  // The Workspace node is written through InsertWorkspace in its own committed transaction.
  InsertWorkspace(tx, ws, {{"name", "w"}});
  tx.Commit();
  std::string ws_cs = InsertNodeDirect(db_, "ChangeSet", {{"n", 1}});
  std::string ws_ct = InsertNodeDirect(db_, "ChangeType", {{"category", "FILE_ADDED"}});
  // Held by a workspace, so ws_cs and, through HAS, ws_ct stay.
  InsertEdgeDirect(db_, ws, "HAS_CHANGESET", ws_cs, "");
  InsertEdgeDirect(db_, ws_cs, "HAS", ws_ct, "");
  // No workspace holds this change set, so it and its ChangeType go.
  std::string loose_cs = InsertNodeDirect(db_, "ChangeSet", {{"n", 2}});
  std::string loose_ct = InsertNodeDirect(db_, "ChangeType", {{"category", "FILE_DELETED"}});
  InsertEdgeDirect(db_, loose_cs, "HAS", loose_ct, "");

  std::string log = InsertNodeDirect(db_, "AuthorshipLog", {{"n", 1}});
  // Every AuthorshipLog is dropped, even one linked from the kept snapshot.
  InsertEdgeDirect(db_, keep, "ATTRIBUTED_IN", log, "");
  std::vector<std::string> stay = {
      InsertNodeDirect(db_, "Module", {{"name", "m"}}), InsertNodeDirect(db_, "Finding", {{"description", "d"}}),
      InsertNodeDirect(db_, "VornMemory", {{"text", "t"}}), InsertNodeDirect(db_, "Intent", {{"text", "i"}}), ws};

  Ref("snap.latest", keep);
  Ref("snap.old", old);
  // This row names old as old_target, so it goes; the next one, with NULL old_target and keep as
  // new_target, stays.
  db_.Exec("INSERT INTO ref_log (name, old_target, new_target, moved_at) VALUES ('snap.latest', ?, ?, 0)",
           core::sqlite::Blob{old}, core::sqlite::Blob{keep});
  db_.Exec("INSERT INTO ref_log (name, old_target, new_target, moved_at) VALUES ('snap.x', NULL, ?, 0)",
           core::sqlite::Blob{keep});
  // Only the row for old is deleted.
  db_.Exec("INSERT INTO logs (kind, seq, id, created_at) VALUES ('Snapshot', 1, ?, 0), ('Snapshot', 2, ?, 0)",
           core::sqlite::Blob{old}, core::sqlite::Blob{keep});
  // gone.go is no File's path after the trim, kept.go still is.
  db_.Exec("INSERT INTO file_text (project, path, body) VALUES ('p', 'gone.go', 'x'), ('p', 'kept.go', 'y')");
  std::string gone_digest = DigestOf(dropped_only);
  std::string twin_digest = DigestOf(dropped_twin);

  TrimStats st = TrimToSnapshots(db_, {keep});
  EXPECT_EQ(st.SnapshotsDeleted, 1);
  // twin.go and gone.go; shared.go and kept.go stay.
  EXPECT_EQ(st.FilesDeleted, 2);
  EXPECT_EQ(st.SymbolsDeleted, 1) << "the call-site symbol is rescued";
  EXPECT_EQ(st.ChangeSetsKept, 1);
  // Seven ids: old, twin, gone, gone.G, the loose change set and its type, and the log.
  EXPECT_EQ(st.NodesDeleted, 7);  // old, twin, gone, gone.G, loose cs and type, the log
  EXPECT_EQ(st.ObjectsDeleted, 1);
  // The deleted object holds "only the old snapshot\n", 22 bytes.
  EXPECT_EQ(st.BytesReclaimed, static_cast<int64_t>(std::string("only the old snapshot\n").size()));
  EXPECT_GT(st.BeforeBytes, 0);
  EXPECT_GT(st.AfterBytes, 0);

  // call_site is here because the anchor rescue took it out of the drop set.
  for (const auto& id : {keep, shared, kept_only, shared_sym, call_site, ws_cs, ws_ct}) EXPECT_TRUE(Exists(id));
  for (const auto& id : stay) EXPECT_TRUE(Exists(id));
  for (const auto& id : {old, dropped_twin, dropped_only, gone_sym, loose_cs, loose_ct, log}) EXPECT_FALSE(Exists(id));
  EXPECT_FALSE(ObjectExists(gone_digest));
  EXPECT_TRUE(ObjectExists(twin_digest)) << "kept.go holds the same bytes";
  ExpectEveryFileHasItsObject();

  EXPECT_EQ(Count("SELECT COUNT(*) FROM refs"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ref_log"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM logs"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM file_text WHERE path = 'gone.go'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM file_text WHERE path = 'kept.go'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges WHERE type = 'CALLS'"), 1);
  // No edge may still touch the dropped snapshot, including its HAS_FILE edges.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges WHERE src = x'" + BytesToHex(old) + "' OR dst = x'" +
                  BytesToHex(old) + "'"),
            0);
}

TEST_F(TrimTest, ADatabaseWithoutLogsTrims) {
  std::string keep = Snapshot({File("a.txt", "a\n")}, "1");
  std::string old = Snapshot({File("b.txt", "b\n")}, "2");
  // With logs gone, its DELETE fails as a missing table and is skipped.
  db_.Exec("DROP TABLE logs");
  TrimStats st = TrimToSnapshots(db_, {keep});
  EXPECT_EQ(st.SnapshotsDeleted, 1);
  EXPECT_FALSE(Exists(old));
}

}  // namespace
}  // namespace zov::engine::graph
