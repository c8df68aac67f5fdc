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

namespace zov::engine::graph::detail {

std::optional<core::graph::Node> GetNodeOn(core::sqlite::Database& db, std::string_view id);
bool HasNodeOn(core::sqlite::Database& db, std::string_view id);
nlohmann::json GetSnapshotMetaOn(core::sqlite::Database& db, std::string_view id);
void MergeSnapshotMetaOn(core::sqlite::Database& db, std::string_view id, const nlohmann::json& patch);
void OverlayOn(core::sqlite::Database& db, core::graph::Node& node);

// A payload's text value at key; empty when missing or not text.
inline std::string PayloadText(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A payload's numeric value at key truncated to an integer (JSON numbers
// come back as doubles); 0 when missing or not a number.
inline int64_t PayloadInt(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return 0;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return 0;
  if (!it->is_number_float()) return it->get<int64_t>();
  double d = it->get<double>();
  // Out of range would be undefined behaviour; no stored time gets there.
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<int64_t>(d);
}

}  // namespace zov::engine::graph::detail
