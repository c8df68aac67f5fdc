// Findings: problems a review found in a snapshot, stored as
// content-addressed Finding nodes linked to the snapshot by FINDING_OF. The
// content never changes; the life-cycle state (open, fixed, accepted,
// dismissed) lives in the node's side map (snapshot_meta.h).
//
//   Finding f{.Description = "leaks the token", .Files = {"b.go", "a.go"},
//             .SnapshotHex = snap_hex};
//   std::string id = SaveFinding(db, f);     // f.State == "open", f.Severity == "note"
//   UpdateFindingState(db, id, "fixed", "covered by the new check");
//   ListFindingsByState(db, {"open", "accepted"});   // the unresolved ones
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::graph {

inline constexpr std::string_view FindingOpen = "open";
inline constexpr std::string_view FindingFixed = "fixed";
inline constexpr std::string_view FindingAccepted = "accepted";
inline constexpr std::string_view FindingDismissed = "dismissed";

struct Finding {
  std::string ID;           // node identifier, raw bytes; set by saving and reading
  std::string State;        // open, fixed, accepted or dismissed
  std::string Severity;     // free text; saving defaults it to "note"
  std::string Description;  // what is wrong; required
  std::string Symptom;      // how the problem shows
  std::string Prescription; // how to fix it
  std::string Criterion;    // how to tell that it is fixed
  std::vector<std::string> Files;
  std::string SnapshotHex;  // the reviewed snapshot in lowercase hex; may be empty
  std::string StateReason;  // why the state was last set
  int64_t CreatedAt = 0;    // Unix ms of the first save
  int64_t UpdatedAt = 0;    // Unix ms of the last state change; 0 when unknown
};

// Stores the finding unless its content exists already, and returns its
// identifier. Defaults are written into f first (empty State -> "open",
// empty Severity -> "note") and f.Files is sorted, so the order of files
// does not change the identity. A new finding's node, state and FINDING_OF
// link (when SnapshotHex decodes as hex) are written in one transaction; an
// existing one is left as it is, whatever f says. Sets f.ID.
// Errors: "finding needs a description", "computing finding ID: ...",
// "marshaling finding: ...", "inserting finding: ...",
// "writing finding state: ...", "linking finding to snapshot: ...", and
// those of GetNode unwrapped.
std::string SaveFinding(DB& db, Finding& f);

// Sets the state (exactly one of the four, lower case), its reason (an
// empty one replaces an earlier reason) and the time. Errors:
// "invalid finding state \"...\"", "finding not found", and those of
// GetNode and MergeSnapshotMeta unwrapped.
void UpdateFindingState(DB& db, std::string_view id, std::string_view state, std::string_view reason);

// The findings linked to the snapshot; sources that cannot be read, or are
// no findings, are passed over. Newest first, equal times by identifier.
std::vector<Finding> FindingsForSnapshot(DB& db, std::string_view snapshot_id);

// Every finding whose state is one of states (all of them when states is
// empty), in the order of FindingsForSnapshot.
std::vector<Finding> ListFindingsByState(DB& db, const std::vector<std::string>& states);

}  // namespace zov::engine::graph
