// Connection-level forms of the store's operations, shared by the DB and Tx
// overloads in this package. Not for use outside engine/graph.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/graph/graph.h"
#include "core/sqlite/sqlite.h"

namespace zov::engine::graph::detail {

std::optional<core::graph::Node> GetNodeOn(core::sqlite::Database& db, std::string_view id);
bool HasNodeOn(core::sqlite::Database& db, std::string_view id);
nlohmann::json GetSnapshotMetaOn(core::sqlite::Database& db, std::string_view id);
void MergeSnapshotMetaOn(core::sqlite::Database& db, std::string_view id, const nlohmann::json& patch);
void OverlayOn(core::sqlite::Database& db, core::graph::Node& node);

}  // namespace zov::engine::graph::detail
