/*
 * Plans and carries out the removal of File nodes whose paths match patterns. BuildPurgePlan reads
 * through a read-only transaction that it rolls back: it selects matching File nodes, their
 * digests that no unmatched File node names, the symbols defined only in those files, and the
 * snapshot payloads with those files taken out. ExecutePurge then re-derives the symbols and the
 * affected snapshots inside one write transaction, deletes the rows, records the purged paths in
 * each snapshot's side map and commits. After the commit it compacts the database and removes the
 * object files.
 */
#include "engine/graph/purge.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "engine/graph/gc.h"
#include "engine/graph/maintenance.h"
#include "engine/graph/nodes.h"
#include "engine/graph/payload.h"
#include "engine/graph/snapshot_meta.h"

namespace zov::engine::graph {

namespace {

namespace cg = core::graph;
using core::sqlite::Blob;
using nlohmann::json;

// Nodes of one kind as stored (no side map), in row order.
std::vector<Node> StoredNodes(core::sqlite::Database& db, std::string_view kind) {
  // Rowid order keeps plan order stable, and DecodePayload throws on a malformed payload, which
  // the callers wrap.
  std::vector<Node> nodes;
  auto st = db.Prepare("SELECT id, payload, created_at FROM nodes WHERE kind = ? ORDER BY rowid");
  st.Bind(1, kind);
  while (st.Step()) nodes.push_back({st.Text(0), std::string(kind), DecodePayload(st.TextView(1)), st.Int(2)});
  return nodes;
}

// Returns column 0 of every row; the second parameter is bound as a blob because node identifiers
// are stored as bytes.
std::vector<std::string> Column(core::sqlite::Database& db, std::string_view sql, std::string_view a,
                                std::string_view b) {
  std::vector<std::string> out;
  auto st = db.Prepare(sql);
  st.BindAll(a, Blob{b});
  while (st.Step()) out.push_back(st.Text(0));
  return out;
}

// The symbols to purge with the files: sources of DEFINES_IN edges into a
// purged file that define in no other file.
std::vector<std::string> SymbolsOnlyIn(core::sqlite::Database& db, const std::unordered_set<std::string>& files,
                                       std::vector<std::string> candidates) {
  // Candidates are the given symbols plus the sources of every DEFINES_IN edge into any of the
  // files.
  for (const auto& file : files) {
    for (auto& src : Column(db, "SELECT src FROM edges WHERE type = ? AND dst = ?", cg::DEFINES_IN, file))
      candidates.push_back(std::move(src));
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& sym : candidates) {
    // A symbol defined in two purged files is examined only once.
    if (!seen.insert(sym).second) continue;
    bool elsewhere = false;
    // A symbol stays if any of its DEFINES_IN edges leads outside the set; one with no such edges
    // left at all is purged.
    for (const auto& dst : Column(db, "SELECT dst FROM edges WHERE type = ? AND src = ?", cg::DEFINES_IN, sym))
      elsewhere = elsewhere || !files.count(dst);
    if (!elsewhere) out.push_back(sym);
  }
  return out;
}

}  // namespace

PurgePlan BuildPurgePlan(DB& db, const std::vector<std::string>& patterns) {
  PurgePlan plan;
  plan.Patterns = patterns;
  Tx view = db.BeginTx({.ReadOnly = true});
  auto& conn = view.SQL();

  std::vector<Node> files;
  try {
    files = StoredNodes(conn, cg::KindFile);
  } catch (const std::exception& e) {
    throw Error("getting file nodes", e);
  }
  std::unordered_set<std::string> kept_digests;
  std::vector<std::string> digests;
  for (auto& f : files) {
    std::string path = PayloadText(f.Payload, "path");
    // A file without a path never matches, not even "**".
    bool matched = !path.empty() && MatchesAnyPattern(patterns, path);
    // A digest seen on any unmatched file, under either key, is kept; matched digests are listed
    // once in first-seen order, so two files with equal content give one object.
    for (const char* key : {"digest", "contentDigest"}) {
      std::string d = PayloadText(f.Payload, key);
      if (d.empty()) continue;
      if (!matched) {
        kept_digests.insert(d);
      } else if (std::find(digests.begin(), digests.end(), d) == digests.end()) {
        digests.push_back(d);
      }
    }
    if (matched) {
      plan.Paths.push_back(path);
      plan.FileNodes.push_back(std::move(f));
    }
  }
  plan.FileCount = static_cast<int64_t>(plan.FileNodes.size());
  // With nothing matched, no objects, symbols or snapshots are looked at.
  if (plan.FileNodes.empty()) return plan;

  // Content that another path still holds stays.
  for (const auto& d : digests) {
    if (kept_digests.count(d)) continue;
    plan.ObjectsToDelete.push_back(d);
    int64_t size = detail::ObjectSize(db, d);
    // Only positive sizes are added to BytesReclaimed.
    if (size > 0) plan.BytesReclaimed += size;
  }

  std::unordered_set<std::string> file_ids;
  for (const auto& f : plan.FileNodes) file_ids.insert(f.ID);
  try {
    for (const auto& id : SymbolsOnlyIn(conn, file_ids, {})) {
      if (auto node = GetNode(view, id)) plan.SymbolNodes.push_back(std::move(*node));
    }
  } catch (const std::exception&) {
    // Symbols that cannot be read are passed over; execution looks again.
  }
  plan.SymbolCount = static_cast<int64_t>(plan.SymbolNodes.size());

  std::unordered_set<std::string> file_hex;
  // Snapshot fileDigests entries are compared with the lowercase hex of the File node identifiers.
  for (const auto& id : file_ids) file_hex.insert(BytesToHex(id));
  std::set<std::string> path_set(plan.Paths.begin(), plan.Paths.end());
  std::vector<Node> snapshots;
  try {
    snapshots = StoredNodes(conn, cg::KindSnapshot);
  } catch (const std::exception& e) {
    throw Error("getting snapshots", e);
  }
  for (const auto& snap : snapshots) {
    const json& p = snap.Payload;
    // Snapshots without a fileDigests array are not updated.
    if (!p.is_object() || !p.contains("fileDigests") || !p["fileDigests"].is_array()) continue;
    json remaining = json::array();
    int64_t removed = 0;
    for (const auto& d : p["fileDigests"]) {
      if (d.is_string() && file_hex.count(d.get<std::string>())) {
        ++removed;
      } else {
        remaining.push_back(d);
      }
    }
    // A snapshot listing none of the matched files gets no entry.
    if (removed == 0) continue;
    json updated = p;
    updated["fileDigests"] = remaining;
    // File entries are dropped by path, so an entry for any purged path goes; entries that are not
    // objects are dropped too.
    if (p.contains("files") && p["files"].is_array()) {
      json kept = json::array();
      for (const auto& f : p["files"]) {
        if (!f.is_object()) continue;
        auto path = f.find("path");
        if (path != f.end() && path->is_string() && path_set.count(path->get<std::string>())) continue;
        kept.push_back(f);
      }
      updated["files"] = kept;
    }
    if (p.contains("fileCount") && p["fileCount"].is_number()) {
      // The count drops by the number of listed files removed and never goes below 0; a snapshot
      // of 3 files losing 2 gets 1.
      updated["fileCount"] = std::max<double>(0, p["fileCount"].get<double>() - static_cast<double>(removed));
    }
    plan.SnapshotUpdates.emplace(BytesToHex(snap.ID), std::move(updated));
  }
  plan.SnapshotCount = static_cast<int64_t>(plan.SnapshotUpdates.size());
  // Nothing was written, so the read transaction is simply ended.
  view.Rollback();
  return plan;
}

PurgeResult ExecutePurge(DB& db, const PurgePlan& plan) {
  PurgeResult result;
  // An empty plan returns before touching the database, so no compaction runs and Compacted stays
  // false.
  if (plan.FileNodes.empty()) return result;
  result.BeforeBytes = detail::DatabaseBytes(db);

  // Held in an optional so the transaction can be destroyed after the commit, before Compact and
  // object removal use db.
  std::optional<Tx> tx;
  try {
    tx.emplace(db.BeginTx());
  } catch (const std::exception& e) {
    throw Error("starting transaction", e);
  }
  auto& conn = tx->SQL();
  try {
    std::unordered_set<std::string> file_ids;
    std::unordered_map<std::string, std::string> hex_to_path;
    // path_of runs parallel to plan.FileNodes; hex_to_path maps the hex form that snapshot
    // payloads use back to a path.
    std::vector<std::string> path_of;
    for (const auto& f : plan.FileNodes) {
      file_ids.insert(f.ID);
      path_of.push_back(PayloadText(f.Payload, "path"));
      hex_to_path.emplace(BytesToHex(f.ID), path_of.back());
    }

    // The paths each snapshot loses: the files it lists now (a capture since
    // planning may have listed a purged node again) and those the plan saw.
    std::map<std::string, std::set<std::string>> purged_from;
    // Current HAS_FILE edges also find snapshots captured after planning that list a purged file.
    for (size_t i = 0; i < plan.FileNodes.size(); ++i) {
      for (auto& snap :
           Column(conn, "SELECT src FROM edges WHERE type = ? AND dst = ?", cg::HAS_FILE, plan.FileNodes[i].ID))
        purged_from[snap].insert(path_of[i]);
    }
    // Planned snapshots are read again from the store; deleted ones are skipped. Both loops key
    // purged_from by the raw identifier, so their paths merge into one set.
    for (const auto& [hex, updated] : plan.SnapshotUpdates) {
      std::string id = HexToBytes(hex);
      auto raw = conn.Prepare("SELECT payload FROM nodes WHERE id = ? AND kind = 'Snapshot'");
      raw.Bind(1, Blob{id});
      if (!raw.Step()) continue;
      json stored = DecodePayload(raw.TextView(0));
      if (!stored.is_object() || !stored.contains("fileDigests") || !stored["fileDigests"].is_array()) continue;
      for (const auto& d : stored["fileDigests"]) {
        if (!d.is_string()) continue;
        auto it = hex_to_path.find(d.get<std::string>());
        if (it != hex_to_path.end()) purged_from[id].insert(it->second);
      }
    }

    std::vector<std::string> planned_symbols;
    for (const auto& s : plan.SymbolNodes) planned_symbols.push_back(s.ID);
    auto exec = [&](std::string_view sql, auto&&... args) { return tx->Exec(sql, args...).RowsAffected; };
    // Tables that an older database may lack hold nothing to purge.
    auto exec_optional = [&](std::string_view sql, auto&&... args) -> int64_t {
      try {
        return tx->Exec(sql, args...).RowsAffected;
      } catch (const std::exception& e) {
        // A missing table counts as no rows; any other failure propagates and aborts the purge.
        if (detail::IsMissingTable(e)) return 0;
        throw;
      }
    };

    // Symbols go before files because SymbolsOnlyIn needs the DEFINES_IN edges that deleting the
    // files removes. Planned symbols are checked again against current edges, so one defined
    // elsewhere since planning stays.
    for (const auto& sym : SymbolsOnlyIn(conn, file_ids, planned_symbols)) {
      exec("DELETE FROM edges WHERE src = ?", Blob{sym});
      exec("DELETE FROM edges WHERE dst = ?", Blob{sym});
      // The kind filter means only Symbol rows are deleted and counted.
      result.SymbolsDeleted += exec("DELETE FROM nodes WHERE id = ? AND kind = 'Symbol'", Blob{sym});
      exec_optional("DELETE FROM slugs WHERE target_id = ?", Blob{sym});
    }
    std::set<std::string> paths;
    for (size_t i = 0; i < plan.FileNodes.size(); ++i) {
      const std::string& id = plan.FileNodes[i].ID;
      exec("DELETE FROM edges WHERE src = ?", Blob{id});
      exec("DELETE FROM edges WHERE dst = ?", Blob{id});
      result.FilesDeleted += exec("DELETE FROM nodes WHERE id = ? AND kind = 'File'", Blob{id});
      exec_optional("DELETE FROM slugs WHERE target_id = ?", Blob{id});
      exec_optional("DELETE FROM logs WHERE id = ?", Blob{id});
      if (!path_of[i].empty()) paths.insert(path_of[i]);
    }
    // Each distinct path is handled once, even when several versions share it, and its authorship
    // and text rows go for every snapshot.
    for (const auto& path : paths) {
      exec_optional("DELETE FROM authorship_ranges WHERE file_path = ?", path);
      result.TextRowsDeleted += exec_optional("DELETE FROM file_text WHERE path = ?", path);
    }
    // FTS5 leaves deleted terms in its older index segments until they merge.
    if (result.TextRowsDeleted > 0) exec("INSERT INTO file_text(file_text) VALUES ('optimize')");

    // Earlier purged paths are merged in, and the std::set keeps the recorded list sorted and free
    // of duplicates.
    for (const auto& [snap, lost] : purged_from) {
      json meta = GetSnapshotMeta(*tx, snap);
      std::set<std::string> all(lost.begin(), lost.end());
      auto prior = meta.find(PurgedPathsKey);
      if (prior != meta.end() && prior->is_array()) {
        for (const auto& p : *prior) {
          if (p.is_string()) all.insert(p.get<std::string>());
        }
      }
      MergeSnapshotMeta(*tx, snap, {{PurgedPathsKey, json(std::vector<std::string>(all.begin(), all.end()))}});
      ++result.SnapshotsMarked;
    }
  } catch (const std::exception& e) {
    // Throwing here skips the commit, so none of the deletions stay.
    throw Error("purging", e);
  }
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    throw Error("committing purge", e);
  }
  tx.reset();

  try {
    // A failed or incomplete compaction does not fail the purge; it is reported in CompactionError
    // instead.
    result.Compacted = detail::Compact(db);
    if (!result.Compacted) result.CompactionError = "checkpoint incomplete: another connection is reading the database";
  } catch (const std::exception& e) {
    result.CompactionError = e.what();
  }
  try {
    // Runs only after the commit, so a failure here leaves the committed row deletions in place.
    result.ObjectsDeleted = detail::RemoveUnnamedObjects(db, plan.ObjectsToDelete).Count;
  } catch (const std::exception& e) {
    throw Error("removing objects", e);
  }
  result.AfterBytes = detail::DatabaseBytes(db);
  return result;
}

}  // namespace zov::engine::graph
