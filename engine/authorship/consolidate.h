// Consolidation: the pending checkpoints of a data directory become the
// authorship_ranges rows of a new snapshot, beside the previous snapshot's
// ranges that no checkpoint touched, and an AuthorshipLog node records it.
//
//   Consolidate(db, new_snap, prev_snap, zov_dir);  // after capture and analysis
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/authorship/checkpoint.h"
#include "engine/graph/db.h"

namespace zov::engine::authorship {

// A line range as callers compute it.
struct LineRange {
  int64_t Start = 0;
  int64_t End = 0;
  bool operator==(const LineRange&) const = default;
};

// Turns one file's checkpoints, oldest first, into disjoint ranges in
// ascending order. Each line belongs to the covering record with the highest
// ts (the later one on equal ts); neighbouring lines join while their owners
// share author type, agent and model, and a range takes the file, session and
// ts of its first line's owner. A lone record comes back unchanged, even
// reversed; beside others a reversed record owns nothing. Works on intervals,
// so its cost does not grow with the number of lines spanned.
std::vector<CheckpointRecord> mergeRanges(const std::vector<CheckpointRecord>& records);

// Folds the pending checkpoints into snapshot_id (raw identifier bytes) in one
// transaction: ranges of prev_snapshot_id (empty for none) that no checkpoint
// of their file overlaps are carried forward, the merged checkpoint ranges
// are written, and an AuthorshipLog node with the edge snapshot
// -ATTRIBUTED_IN-> log is added. After the commit the checkpoint files that
// were read are removed. Nothing happens without checkpoints and without a
// previous snapshot. Errors: "reading checkpoints: ...",
// "starting transaction: ...", "reading previous authorship: ...",
// "forward-porting authorship range: ...", "inserting authorship range: ...",
// "inserting authorship log node: ...", "inserting ATTRIBUTED_IN edge: ...",
// "committing authorship data: ...", "clearing checkpoints: ..." (the graph
// then keeps what was committed).
void Consolidate(graph::DB& db, std::string_view snapshot_id, std::string_view prev_snapshot_id,
                 const std::string& zov_dir);

}  // namespace zov::engine::authorship
