// Connection-level forms of the store's operations, shared by the DB and Tx
// overloads in this package. Not for use outside engine/graph.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/graph/graph.h"
#include "core/sqlite/sqlite.h"
#include "engine/graph/payload.h"

namespace zov::engine::graph::detail {

using graph::PayloadInt;
using graph::PayloadText;

std::optional<core::graph::Node> GetNodeOn(core::sqlite::Database& db, std::string_view id);
bool HasNodeOn(core::sqlite::Database& db, std::string_view id);
nlohmann::json GetSnapshotMetaOn(core::sqlite::Database& db, std::string_view id);
void MergeSnapshotMetaOn(core::sqlite::Database& db, std::string_view id, const nlohmann::json& patch);
void OverlayOn(core::sqlite::Database& db, core::graph::Node& node);


}  // namespace zov::engine::graph::detail
