/*
 * Checks edge storage against a database from GraphTest: a repeated insert keeps the first
 * context, empty contexts become NULL, ids are stored as blobs, and deletes match as expected. It
 * also checks that an uncommitted transaction writes nothing.
 */
#include "engine/graph/edges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using testing::GraphTest;

class EdgesTest : public GraphTest {
 protected:
  // The context of the edge (src, type, dst): nullopt when there is no such
  // edge, "NULL" for a NULL context.
  std::optional<std::string> At(std::string_view src, std::string_view type, std::string_view dst) {
    auto row = db_.QueryRow("SELECT at, typeof(at) FROM edges WHERE src = ? AND type = ? AND dst = ?",
                            core::sqlite::Blob{src}, type, core::sqlite::Blob{dst});
    if (!row) return std::nullopt;
    // A NULL column comes back as the text "NULL", so a test can tell it apart from a missing row,
    // which gives nullopt.
    return row->IsNull(0) ? "NULL" : row->Text(0);
  }
};

TEST_F(EdgesTest, FirstInsertFixesContext) {
  InsertEdgeDirect(db_, "file-a", "IMPORTS", "file-b", "snap-1");
  // Same key with another context is ignored, so the count below stays 2 and the context stays
  // snap-1.
  InsertEdgeDirect(db_, "file-a", "IMPORTS", "file-b", "snap-2");
  InsertEdgeDirect(db_, "mod", "CONTAINS", "file-a", "");
  EXPECT_EQ(EdgeCount(db_), 2);
  EXPECT_EQ(At("file-a", "IMPORTS", "file-b"), "snap-1");
  EXPECT_EQ(At("mod", "CONTAINS", "file-a"), "NULL") << "an empty context is stored as NULL";
  auto blob = db_.QueryRow("SELECT typeof(src), typeof(at) FROM edges WHERE type = 'IMPORTS'");
  EXPECT_EQ(blob->Text(0), "blob");
  EXPECT_EQ(blob->Text(1), "blob");
}

TEST_F(EdgesTest, Deletes) {
  InsertEdgeDirect(db_, "a", "CALLS", "b", "site");
  InsertEdgeDirect(db_, "a", "HAS_FILE", "c", "");
  InsertEdgeDirect(db_, "a", "TESTS", "d", "snap");
  {
    Tx tx = db_.BeginTx();
    // Neither delete matches: the NULL context never equals the bound NULL, and the CALLS context
    // differs, so three rows remain.
    DeleteEdgeAt(tx, "a", "HAS_FILE", "c", "");  // NULL never compares equal
    DeleteEdgeAt(tx, "a", "CALLS", "b", "other-site");
    tx.Commit();
  }
  EXPECT_EQ(EdgeCount(db_), 3);
  {
    Tx tx = db_.BeginTx();
    DeleteEdgeAt(tx, "a", "CALLS", "b", "site");
    DeleteEdge(tx, "a", "TESTS", "d");
    tx.Commit();
  }
  EXPECT_FALSE(At("a", "CALLS", "b"));
  EXPECT_FALSE(At("a", "TESTS", "d"));
  // DeleteEdge ignores the context, so it removes the NULL-context row that DeleteEdgeAt could
  // not.
  DeleteEdgeDirect(db_, "a", "HAS_FILE", "c");
  EXPECT_EQ(EdgeCount(db_), 0);
}

TEST_F(EdgesTest, UncommittedWorkIsRolledBack) {
  {
    Tx tx = db_.BeginTx();
    InsertEdge(tx, "a", "IMPORTS", "b", "");
  }
  EXPECT_EQ(EdgeCount(db_), 0);
}

}  // namespace
}  // namespace zov::engine::graph
