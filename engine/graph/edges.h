// Edges: typed, directed relations identified by (src, type, dst). The
// context `at` (the snapshot of a per-snapshot relation, the call-site
// symbol of CALLS, empty for structural ones) and the time are those of the
// first insert; inserting the same triple again changes nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/graph/db.h"

namespace zov::engine::graph {

// Inserts the edge unless its key exists; an empty at is stored as NULL.
// Error: "inserting edge: ...".
void InsertEdge(Tx& tx, std::string_view src, std::string_view type, std::string_view dst, std::string_view at);
// InsertEdge in a transaction of its own.
void InsertEdgeDirect(DB& db, std::string_view src, std::string_view type, std::string_view dst,
                      std::string_view at);

// Deletes the edge of that key, whatever its context.
void DeleteEdge(Tx& tx, std::string_view src, std::string_view type, std::string_view dst);
// Deletes it only when its context is at; an empty at matches nothing, as a
// NULL context never compares equal.
void DeleteEdgeAt(Tx& tx, std::string_view src, std::string_view type, std::string_view dst, std::string_view at);
// DeleteEdge in a transaction of its own.
void DeleteEdgeDirect(DB& db, std::string_view src, std::string_view type, std::string_view dst);

// The number of rows in edges. Error: "count edges: ...".
int64_t EdgeCount(DB& db);

}  // namespace zov::engine::graph
