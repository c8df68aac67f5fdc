/*
 * Store's view methods, each forwarding to the namespace function of the same name with the DB the
 * Store was built over. Every interface Store implements therefore reads the same database, and
 * Store adds no state of its own.
 */
#include "engine/graph/interfaces.h"

#include "engine/graph/nodes.h"
#include "engine/graph/snapshot_meta.h"

namespace zov::engine::graph {

// The graph:: qualifier is needed: inside a member of the same name, an unqualified call would
// find the member itself, not the namespace function.
std::optional<std::string> Store::CurrentSnapshotID() { return graph::CurrentSnapshotID(db_); }
std::vector<Node> Store::FindNodesByPayloadPath(std::string_view kind, std::string_view path) {
  return graph::FindNodesByPayloadPath(db_, kind, path);
}
std::vector<Edge> Store::GetEdgesByCalleeName(std::string_view name, std::string_view type) {
  return graph::GetEdgesByCalleeName(db_, name, type);
}
std::vector<Edge> Store::GetEdgesByDst(std::string_view type, std::string_view dst) {
  return graph::GetEdgesByDst(db_, type, dst);
}
std::vector<Edge> Store::GetEdgesOfType(std::string_view type) { return graph::GetEdgesOfType(db_, type); }
std::vector<Edge> Store::GetEdgesToByPath(std::string_view path, std::string_view type) {
  return graph::GetEdgesToByPath(db_, path, type);
}
// One override serves ZovGrapher, GraphAccess and Grapher, since each declares the same signature.
std::optional<Node> Store::GetNode(std::string_view id) { return graph::GetNode(db_, id); }
std::vector<SymbolDef> Store::SymbolDefsScoped(std::string_view snapshot_id) {
  return graph::SymbolDefsScoped(db_, snapshot_id);
}
std::vector<Node> Store::GetNodesByKind(std::string_view kind) { return graph::GetNodesByKind(db_, kind); }
// snapshot_id is passed on unchanged, and the scoping itself is done by
// graph::GetEdgesToByPathScoped.
std::vector<Edge> Store::GetEdgesToByPathScoped(std::string_view path, std::string_view type,
                                                std::string_view snapshot_id) {
  return graph::GetEdgesToByPathScoped(db_, path, type, snapshot_id);
}
std::vector<Node> Store::SnapshotsByStatus(std::string_view key, const std::vector<std::string>& values) {
  return graph::SnapshotsByStatus(db_, key, values);
}

}  // namespace zov::engine::graph
