/*
 * Turns pending checkpoint records into a snapshot's authorship ranges. Consolidate reads the
 * checkpoints and groups them by file, keeping the order in which each file first appears. Inside
 * one transaction it then carries over each previous-snapshot range that no checkpoint of the same
 * file overlaps, writes each file's mergeRanges output, and adds an AuthorshipLog node with its
 * ATTRIBUTED_IN edge. Checkpoint files are cleared only after the commit, so an error in any
 * earlier step leaves them pending. Every step runs under Wrapped, which prefixes any error with
 * the step's name.
 */
#include "engine/authorship/consolidate.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/cas/cas.h"
#include "core/graph/graph.h"
#include "engine/graph/authorship_ranges.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"

namespace zov::engine::authorship {

namespace {

// Session and ts are left out, so ranges from different sessions with the same author type, agent
// and model still join.
bool sameAttribution(const CheckpointRecord& a, const CheckpointRecord& b) {
  return a.author_type == b.author_type && a.agent == b.agent && a.model == b.model;
}

// Now as RFC 3339 with seconds and the local offset, Z for UTC.
std::string LocalRFC3339Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_gmtoff is seconds east of UTC; for -19800 the sign is '-', 19800 / 3600 is 5 and (19800 %
  // 3600) / 60 is 30, giving a "-05:30" suffix.
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, (off % 3600) / 60);
}

// Distinct non-empty agents in the order of their first checkpoint; null
// when there is none.
nlohmann::json collectAgents(const std::vector<CheckpointRecord>& records) {
  nlohmann::json agents = nlohmann::json::array();
  std::set<std::string> seen;
  for (const auto& r : records) {
    // set::insert reports whether the agent is new, so each agent is appended once, at its first
    // checkpoint; empty agents are skipped.
    if (!r.agent.empty() && seen.insert(r.agent).second) agents.push_back(r.agent);
  }
  return agents.empty() ? nlohmann::json(nullptr) : agents;
}

bool overlapsAny(const graph::AuthorshipRange& range, const std::vector<CheckpointRecord>& checkpoints) {
  return std::any_of(checkpoints.begin(), checkpoints.end(), [&](const CheckpointRecord& c) {
    return c.start_line <= range.EndLine && c.end_line >= range.StartLine;
  });
}

template <typename F>
void Wrapped(const char* context, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    // The step's context and the caught exception become one Error, read by callers as "context:
    // ...".
    throw Error(context, e);
  }
}

}  // namespace

std::vector<CheckpointRecord> mergeRanges(const std::vector<CheckpointRecord>& records) {
  if (records.empty()) return {};
  // A single record returns before the reversed-range check below, so a lone reversed record
  // survives unchanged.
  if (records.size() == 1) return records;

  // Sweep the interval boundaries; between two boundaries one record owns
  // every line: the covering one with the highest (ts, position).
  using Line = __int128;  // end + 1 must not overflow
  struct Event {
    Line at;
    bool open;
    size_t idx;
  };
  std::vector<Event> events;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    // A reversed record adds no events and so owns no line.
    if (r.end_line < r.start_line) continue;
    events.push_back({r.start_line, true, i});
    // Close events sit one past the last line, so each segment spans from its boundary up to the
    // line before the next boundary.
    events.push_back({static_cast<Line>(r.end_line) + 1, false, i});
  }
  // Only position matters: every event at one position is applied before a segment is cut, so the
  // order within a group does not.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

  struct Segment {
    int64_t start, end;
    size_t owner;
  };
  std::vector<Segment> segments;
  // Ordered by ts, then input index, so rbegin is the newest record and, on equal ts, the later
  // one.
  std::set<std::pair<int64_t, size_t>> active;  // (ts, position)
  for (size_t e = 0; e < events.size();) {
    Line at = events[e].at;
    for (; e < events.size() && events[e].at == at; ++e) {
      auto key = std::make_pair(records[events[e].idx].ts, events[e].idx);
      if (events[e].open) {
        active.insert(key);
      } else {
        active.erase(key);
      }
    }
    // No segment is cut where nothing covers the lines (a gap) or after the final boundary.
    if (active.empty() || e == events.size()) continue;
    // Example: A 1-10 with ts 100 and B 5-6 with ts 200 give boundaries 1, 5, 7, 11 and the
    // segments 1-4 A, 5-6 B, 7-10 A.
    segments.push_back({static_cast<int64_t>(at), static_cast<int64_t>(events[e].at - 1), active.rbegin()->second});
  }

  std::vector<CheckpointRecord> out;
  auto emit = [&](const Segment& s) {
    const CheckpointRecord& owner = records[s.owner];
    CheckpointRecord r;
    r.file = owner.file;
    r.start_line = s.start;
    r.end_line = s.end;
    r.author_type = owner.author_type;
    r.agent = owner.agent;
    r.model = owner.model;
    r.session_id = owner.session_id;
    r.ts = owner.ts;
    out.push_back(std::move(r));
  };
  std::optional<Segment> cur;
  for (const auto& s : segments) {
    // Only touching segments with equal attribution join; the joined range keeps the first
    // segment's owner for file, session and ts.
    if (cur && s.start == cur->end + 1 && sameAttribution(records[s.owner], records[cur->owner])) {
      cur->end = s.end;
      continue;
    }
    if (cur) emit(*cur);
    cur = s;
  }
  if (cur) emit(*cur);
  return out;
}

void Consolidate(graph::DB& db, std::string_view snapshot_id, std::string_view prev_snapshot_id,
                 const std::string& zov_dir) {
  std::vector<std::string> files_read;
  std::vector<CheckpointRecord> checkpoints;
  Wrapped("reading checkpoints", [&] { checkpoints = ReadPendingCheckpoints(zov_dir, &files_read); });
  // With no checkpoints but a previous snapshot the run continues, copies the old ranges and logs
  // zero counts.
  if (checkpoints.empty() && prev_snapshot_id.empty()) return;

  std::optional<graph::Tx> tx;
  Wrapped("starting transaction", [&] { tx.emplace(db.BeginTx()); });
  // One timestamp for the whole run, so every range written here has the same CreatedAt.
  const int64_t now = core::cas::NowMs();

  std::vector<std::string> file_order;
  std::unordered_map<std::string, std::vector<CheckpointRecord>> by_file;
  for (const auto& c : checkpoints) {
    // try_emplace reports whether the file is new, so file_order lists files by first appearance
    // and sets the write order below.
    auto [it, fresh] = by_file.try_emplace(c.file);
    if (fresh) file_order.push_back(c.file);
    it->second.push_back(c);
  }

  if (!prev_snapshot_id.empty()) {
    std::vector<graph::AuthorshipRange> previous;
    Wrapped("reading previous authorship", [&] { previous = graph::GetAllAuthorshipRanges(db, prev_snapshot_id); });
    // Files without checkpoints are tested against this empty list, so all their previous ranges
    // carry forward.
    static const std::vector<CheckpointRecord> kNone;
    for (const auto& range : previous) {
      auto it = by_file.find(range.FilePath);
      // Overlap is checked against the file's raw checkpoints, not the merged ranges; any overlap
      // drops the whole old range instead of trimming it.
      if (overlapsAny(range, it == by_file.end() ? kNone : it->second)) continue;
      Wrapped("forward-porting authorship range", [&] { graph::InsertAuthorshipRange(*tx, snapshot_id, range); });
    }
  }

  int64_t written = 0;
  for (const auto& file : file_order) {
    // Every name in file_order is already a key of by_file, so operator[] never adds an entry
    // here.
    for (const auto& m : mergeRanges(by_file[file])) {
      graph::AuthorshipRange row{.FilePath = m.file,
                                 .StartLine = m.start_line,
                                 .EndLine = m.end_line,
                                 .AuthorType = m.author_type,
                                 .Agent = m.agent,
                                 .Model = m.model,
                                 .SessionID = m.session_id,
                                 .CreatedAt = now};
      Wrapped("inserting authorship range", [&] { graph::InsertAuthorshipRange(*tx, snapshot_id, row); });
      // Counts only newly merged ranges; carried-forward ranges are not part of the payload's
      // ranges figure.
      ++written;
    }
  }

  // checkpoints is the number of raw records read, files the number of distinct files among them.
  nlohmann::json payload = {{"snapshotId", BytesToHex(snapshot_id)},
                            {"checkpoints", checkpoints.size()},
                            {"files", file_order.size()},
                            {"ranges", written},
                            {"agents", collectAgents(checkpoints)},
                            {"consolidatedAt", LocalRFC3339Now()}};
  std::string log_id;
  Wrapped("inserting authorship log node",
          [&] { log_id = graph::InsertNode(*tx, core::graph::KindAuthorshipLog, payload); });
  Wrapped("inserting ATTRIBUTED_IN edge",
          [&] { graph::InsertEdge(*tx, snapshot_id, core::graph::ATTRIBUTED_IN, log_id, ""); });
  Wrapped("committing authorship data", [&] { tx->Commit(); });

  // Runs after the commit, so an error here leaves the committed rows in place and the checkpoint
  // files still on disk.
  Wrapped("clearing checkpoints", [&] { ClearProcessedCheckpoints(zov_dir, files_read); });
}

}  // namespace zov::engine::authorship
