// The raw graph handed out in pages: the next nodes and the next edges after
// two row-number cursors, with the cursors to continue from.
//
//   int64_t nc = 0, ec = 0;
//   for (;;) {
//     ExportResult page = ExportPage(db, nc, ec, 10000);
//     write(CompactJSON(ToJSON(page)));
//     if (!page.HasMoreNodes && !page.HasMoreEdges) break;
//     nc = page.NodeCursor; ec = page.EdgeCursor;
//   }
//
// The node and edge sides page independently. Nothing runs in a
// transaction: rows written between pages show up in a later page when
// their row numbers lie beyond the cursor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/graph/db.h"

namespace zov::engine::graph {

struct ExportNode {
  std::string ID;       // raw bytes
  std::string Kind;
  std::string Payload;  // the stored payload text, without side map
};

struct ExportEdge {
  std::string Src, Dst;  // raw bytes
  std::string Type;
  std::string At;   // raw bytes; empty when the edge has no context
  uint64_t ID = 0;  // the edge's row number
};

struct ExportResult {
  std::vector<ExportNode> Nodes;
  std::vector<ExportEdge> Edges;
  int64_t NodeCursor = 0;  // row of the last node returned, else the given cursor
  int64_t EdgeCursor = 0;
  bool HasMoreNodes = false;
  bool HasMoreEdges = false;
};

// One page. A limit of 0 or less means 10000; each side gets half of it,
// at least 1. Errors: "query nodes: ...", "scan node: ...",
// "iterate nodes: ...", "count nodes: ...", and the same for edges.
ExportResult ExportPage(DB& db, int64_t node_cursor, int64_t edge_cursor, int limit);

// {"id": hex, "kind": ..., "payload": <the payload as a JSON value>}. A
// stored payload that is not valid JSON throws "marshaling export node: ...".
nlohmann::ordered_json MarshalJSON(const ExportNode& node);
// {"src": hex, "dst": hex, "at": hex or "", "id": "0x1a", "type": ...}.
nlohmann::ordered_json MarshalJSON(const ExportEdge& edge);
// {"nodes": [...] | null, "edges": [...] | null, "node_cursor", "edge_cursor",
//  "has_more_nodes", "has_more_edges"}.
nlohmann::ordered_json ToJSON(const ExportResult& page);

}  // namespace zov::engine::graph
