// Outer-agent memory facts: short project facts kept in the project's own
// graph as content-addressed VornMemory nodes holding only their text. Whether
// a fact is still believed (active) or was withdrawn (retired) lives in the
// node's side map (snapshot_meta.h), so a retired fact keeps its identity and
// saving its text again brings it back retired, not active.
//
//   auto fact = SaveVornMemory(db, "  tests need a running redis ");
//   RetireVornMemory(db, fact.ID, "moved to docker compose");
//   SaveVornMemory(db, "tests need a running redis").State  // "retired"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::graph {

inline constexpr std::string_view VornMemoryActive = "active";
inline constexpr std::string_view VornMemoryRetired = "retired";

struct VornMemoryFact {
  std::string ID;           // node identifier, raw bytes
  std::string State;        // active or retired
  std::string Text;         // trimmed of surrounding white space
  std::string StateReason;  // why it was retired; empty for a fact never retired
  int64_t CreatedAt = 0;    // Unix ms of the first save
  int64_t UpdatedAt = 0;    // Unix ms of the last state change; 0 when none is recorded
};

// Stores the trimmed text as a fact unless it exists, and returns the fact
// as stored, in whatever state it is. A new fact's node and its active state
// are written in one transaction. Errors: "vorn memory fact needs text",
// "computing vorn memory ID: ...", "marshaling vorn memory: ...",
// "inserting vorn memory: ...", "writing vorn memory state: ...",
// "reading back vorn memory: ...", and those of GetNode unwrapped.
VornMemoryFact SaveVornMemory(DB& db, std::string_view text);

// Marks the fact retired with the reason (an empty one replaces an earlier
// reason) and the time. Errors: "vorn memory fact not found", and those of
// GetNode and MergeSnapshotMeta unwrapped.
void RetireVornMemory(DB& db, std::string_view id, std::string_view reason);

// The facts whose state is one of states (all when states is empty), oldest
// first, equal times by identifier.
std::vector<VornMemoryFact> ListVornMemory(DB& db, const std::vector<std::string>& states);

}  // namespace zov::engine::graph
