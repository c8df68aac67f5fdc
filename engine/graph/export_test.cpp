/*
 * Exercises ExportPage and the JSON forms on an empty database, with small limits and with cursors
 * past the end. It then walks a full paging loop and checks that every row comes back exactly
 * once.
 */
#include "engine/graph/export.h"

#include <set>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using testing::GraphTest;

TEST_F(GraphTest, ExportEmptyAndLimits) {
  auto page = ExportPage(db_, 0, 0, 0);
  EXPECT_EQ(CompactJSON(ToJSON(page)),
            R"({"nodes":null,"edges":null,"node_cursor":0,"edge_cursor":0,"has_more_nodes":false,"has_more_edges":false})");
  for (int i = 0; i < 4; ++i) {
    InsertNodeDirect(db_, "File", {{"path", std::to_string(i)}});
    InsertEdgeDirect(db_, "a", "CALLS", std::to_string(i), i == 0 ? "" : "s");
  }
  // Limit 3 halves to one row per side, leaving three of each behind.
  page = ExportPage(db_, 0, 0, 3);
  ASSERT_EQ(page.Nodes.size(), 1u);
  ASSERT_EQ(page.Edges.size(), 1u);
  EXPECT_TRUE(page.HasMoreNodes && page.HasMoreEdges);
  auto edge = MarshalJSON(page.Edges[0]);
  // The first edge had an empty context, stored as NULL, which comes out as an empty hex string.
  EXPECT_EQ(edge["at"], "");
  EXPECT_EQ(CompactJSON(MarshalJSON(page.Nodes[0])).find(R"("payload":{"path":"0"})") != std::string::npos, true);
  // Cursors past every row return nothing and come back unchanged.
  page = ExportPage(db_, 100, 100, 10);
  EXPECT_TRUE(page.Nodes.empty());
  EXPECT_EQ(page.NodeCursor, 100);
  EXPECT_EQ(page.EdgeCursor, 100);
}

TEST_F(GraphTest, ExportPagingVisitsEveryRowOnce) {
  {
    Tx tx = db_.BeginTx();
    for (int i = 0; i < 300; ++i) InsertEdge(tx, "s", "CALLS", std::to_string(i), "");
    for (int i = 0; i < 7; ++i) InsertNode(tx, "File", {{"path", std::to_string(i)}});
    tx.Commit();
  }
  std::set<uint64_t> edges;
  std::set<std::string> nodes;
  int64_t nc = 0, ec = 0;
  for (;;) {
    // Limit 20 gives 10 rows per side. The 7 nodes finish on the first page, while the 300 edges
    // take 30 pages, and the node side returns empty pages in the meantime.
    auto page = ExportPage(db_, nc, ec, 20);
    for (const auto& e : page.Edges) {
      EXPECT_TRUE(edges.insert(e.ID).second);
      if (e.ID == 255) {
        EXPECT_EQ(MarshalJSON(e)["id"], "0xff");
      }
    }
    for (const auto& n : page.Nodes) EXPECT_TRUE(nodes.insert(n.ID).second);
    nc = page.NodeCursor;
    ec = page.EdgeCursor;
    if (!page.HasMoreNodes && !page.HasMoreEdges) break;
  }
  EXPECT_EQ(edges.size(), 300u);
  EXPECT_EQ(nodes.size(), 7u);
}

}  // namespace
}  // namespace zov::engine::graph
