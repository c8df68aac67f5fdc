// Refs: mutable names for nodes of the graph store (snap.latest, cs.latest,
// ws.<name>.base, ws.<name>.head, git.HEAD, ...), the append-only ref_log of
// every move, and the per-kind sequence logs of created snapshots and change
// sets.
//
//   ref::AutoRefManager autos(db);
//   autos.OnSnapshotCreated(snap_id);           // snap.latest + logs entry
//   auto r = ref::RefManager(db).Get("snap.latest");
//
// Managers hold only the DB (owned by the caller) and are cheap to make;
// making one re-runs idempotent CREATE ... IF NOT EXISTS statements. Errors
// are the database's own; callers add context ("setting ref: ...").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::ref {

using Kind = std::string;  // a node kind name

struct Ref {
  std::string Name;
  std::string TargetID;  // raw bytes
  Kind TargetKind;
  int64_t CreatedAt = 0;  // Unix ms of the first write of the name
  int64_t UpdatedAt = 0;  // Unix ms of the latest write
  std::map<std::string, std::string> Meta;  // empty when the row has none
};

class RefManager {
 public:
  explicit RefManager(graph::DB& db);

  // Points name at the target. The read of the old target, the upsert (which
  // keeps created_at and replaces meta: no meta clears it) and the ref_log row
  // are one write transaction. An empty meta is stored as NULL.
  void SetWithMeta(std::string_view name, std::string_view target_id, std::string_view target_kind,
                   std::string_view actor, const std::map<std::string, std::string>& meta);
  void Set(std::string_view name, std::string_view target_id, std::string_view target_kind);

  // nullopt when no ref has that name. Works on a refs table without meta.
  std::optional<Ref> Get(std::string_view name);
  // "ref not found: <name>" when nothing was removed; ref_log rows stay.
  void Delete(std::string_view name);
  // Refs ordered by name (bytes), only those of kind when given.
  std::vector<Ref> List(std::optional<std::string_view> kind = std::nullopt);

 private:
  graph::DB& db_;
};

class LogManager {
 public:
  explicit LogManager(graph::DB& db);
  // Appends id under kind with the next sequence number (1 for the first),
  // computed inside the insert, so concurrent appends lose nothing.
  void Append(std::string_view kind, std::string_view id);

 private:
  graph::DB& db_;
};

// Moves the automatic refs and logs as snapshots, change sets and
// workspaces are created or advance. Each step runs only after the one
// before it succeeded.
class AutoRefManager {
 public:
  explicit AutoRefManager(graph::DB& db);
  void OnSnapshotCreatedWithMeta(std::string_view snapshot_id, const std::map<std::string, std::string>& meta);
  void OnSnapshotCreated(std::string_view snapshot_id) { OnSnapshotCreatedWithMeta(snapshot_id, {}); }
  void OnChangeSetCreated(std::string_view changeset_id);
  void OnWorkspaceHeadChanged(std::string_view workspace, std::string_view head_snapshot_id);
  // ws.<name>.base, then ws.<name>.head, both at the base snapshot.
  void OnWorkspaceCreated(std::string_view workspace, std::string_view base_snapshot_id);

  RefManager& Refs() { return ref_mgr_; }
  LogManager& Logs() { return log_mgr_; }

 private:
  RefManager ref_mgr_;
  LogManager log_mgr_;
};

}  // namespace zov::engine::ref
