/*
 * Pages the raw nodes and edges tables out by rowid and turns those pages into JSON. ExportPage
 * reads up to half the limit from each table after that table's own cursor and moves each cursor
 * to the last row returned. It then checks whether any row lies beyond the cursor. MarshalJSON
 * turns single rows into objects with hex ids, and ToJSON wraps a whole page.
 */
#include "engine/graph/export.h"

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/hex.h"

namespace zov::engine::graph {

namespace {

constexpr int kDefaultExportLimit = 10000;

// The table name is formatted into the SQL, and only the literal names "nodes" and "edges" are
// passed here; any rowid above the cursor means another page is due.
bool HasRowsAfter(DB& db, const char* table, int64_t cursor) {
  auto row = db.QueryRow(fmt::format("SELECT COUNT(*) FROM {} WHERE rowid > ?", table), cursor);
  return row && row->Int(0) > 0;
}

}  // namespace

ExportResult ExportPage(DB& db, int64_t node_cursor, int64_t edge_cursor, int limit) {
  ExportResult page;
  page.NodeCursor = node_cursor;
  page.EdgeCursor = edge_cursor;
  if (limit <= 0) limit = kDefaultExportLimit;
  // Each side gets half the limit, and at least one row: limit 3 gives 1 per side, the default
  // 10000 gives 5000, and limit 1 gives 1.
  const int64_t side = std::max(1, limit / 2);

  {
    // The result set is opened in its own try block, so a failure to open it and a failure while
    // stepping get different error prefixes.
    std::optional<Rows> rows;
    try {
      rows.emplace(db.Query("SELECT rowid, id, kind, payload FROM nodes WHERE rowid > ? ORDER BY rowid LIMIT ?",
                            node_cursor, side));
    } catch (const std::exception& e) {
      throw Error("query nodes", e);
    }
    try {
      while (rows->Next()) {
        ExportNode n;
        n.ID = rows->Text(1);
        n.Kind = rows->Text(2);
        n.Payload = rows->Text(3);
        page.NodeCursor = rows->Int(0);
        page.Nodes.push_back(std::move(n));
      }
    } catch (const std::exception& e) {
      throw Error("iterate nodes", e);
    }
  }
  try {
    page.HasMoreNodes = HasRowsAfter(db, "nodes", page.NodeCursor);
  } catch (const std::exception& e) {
    throw Error("count nodes", e);
  }

  {
    std::optional<Rows> rows;
    try {
      rows.emplace(db.Query("SELECT rowid, src, dst, type, at FROM edges WHERE rowid > ? ORDER BY rowid LIMIT ?",
                            edge_cursor, side));
    } catch (const std::exception& e) {
      throw Error("query edges", e);
    }
    try {
      while (rows->Next()) {
        ExportEdge e;
        e.ID = static_cast<uint64_t>(rows->Int(0));
        e.Src = rows->Text(1);
        e.Dst = rows->Text(2);
        e.Type = rows->Text(3);
        // A NULL context becomes an empty At.
        if (!rows->IsNull(4)) e.At = rows->Text(4);
        page.EdgeCursor = rows->Int(0);
        page.Edges.push_back(std::move(e));
      }
    } catch (const std::exception& e) {
      throw Error("iterate edges", e);
    }
  }
  try {
    page.HasMoreEdges = HasRowsAfter(db, "edges", page.EdgeCursor);
  } catch (const std::exception& e) {
    throw Error("count edges", e);
  }
  return page;
}

nlohmann::ordered_json MarshalJSON(const ExportNode& node) {
  nlohmann::ordered_json payload;
  try {
    // The stored text is parsed so that it is embedded as a JSON value, not as a quoted string.
    payload = nlohmann::ordered_json::parse(node.Payload);
  } catch (const std::exception& e) {
    throw Error("marshaling export node", e);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = BytesToHex(node.ID);
  out["kind"] = node.Kind;
  out["payload"] = std::move(payload);
  return out;
}

nlohmann::ordered_json MarshalJSON(const ExportEdge& edge) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["src"] = BytesToHex(edge.Src);
  out["dst"] = BytesToHex(edge.Dst);
  out["at"] = BytesToHex(edge.At);
  // The row number in lowercase hex with a 0x prefix: 255 gives "0xff".
  out["id"] = fmt::format("0x{:x}", edge.ID);
  out["type"] = edge.Type;
  return out;
}

nlohmann::ordered_json ToJSON(const ExportResult& page) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Pushing onto a null nlohmann value turns it into an array, so a side with no rows is written
  // as null and any other side as an array; ordered_json keeps the keys in the order they are
  // assigned.
  nlohmann::ordered_json nodes = nullptr, edges = nullptr;  // empty pages write null
  for (const auto& n : page.Nodes) nodes.push_back(MarshalJSON(n));
  for (const auto& e : page.Edges) edges.push_back(MarshalJSON(e));
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  out["node_cursor"] = page.NodeCursor;
  out["edge_cursor"] = page.EdgeCursor;
  out["has_more_nodes"] = page.HasMoreNodes;
  out["has_more_edges"] = page.HasMoreEdges;
  return out;
}

}  // namespace zov::engine::graph
