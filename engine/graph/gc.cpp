#include "engine/graph/gc.h"

#include <deque>
#include <optional>
#include <set>
#include <unordered_set>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/cas/cas.h"
#include "engine/graph/maintenance.h"
#include "engine/graph/payload.h"

namespace zov::engine::graph {

namespace {

namespace cg = core::graph;
using core::sqlite::Blob;
using nlohmann::json;

// An identifier written in a payload as hexadecimal; an odd last digit is
// ignored, and anything else that does not decode names nothing.
std::optional<std::string> PayloadID(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string hex = value.get<std::string>();
  if (hex.size() % 2) hex.pop_back();
  if (hex.empty()) return std::nullopt;
  try {
    return HexToBytes(hex);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Nodes of one kind with decoded payloads, in row order.
std::vector<Node> NodesOfKind(core::sqlite::Database& db, std::string_view kind) {
  std::vector<Node> nodes;
  auto st = db.Prepare("SELECT id, payload, created_at FROM nodes WHERE kind = ? ORDER BY rowid");
  st.Bind(1, kind);
  while (st.Step()) nodes.push_back({st.Text(0), std::string(kind), DecodePayload(st.TextView(1)), st.Int(2)});
  return nodes;
}

std::set<std::string> CollectRoots(core::sqlite::Database& db) {
  std::set<std::string> roots;
  try {
    auto st = db.Prepare("SELECT target_id FROM refs");
    while (st.Step()) roots.insert(st.Text(0));
  } catch (const std::exception& e) {
    throw Error("querying refs", e);
  }
  std::vector<Node> workspaces;
  try {
    workspaces = NodesOfKind(db, cg::KindWorkspace);
  } catch (const std::exception& e) {
    throw Error("getting workspaces", e);
  }
  for (const auto& ws : workspaces) {
    roots.insert(ws.ID);
    if (!ws.Payload.is_object()) continue;
    for (const char* key : {"baseSnapshot", "headSnapshot"}) {
      if (auto id = PayloadID(ws.Payload.value(key, json()))) roots.insert(*id);
    }
    auto open = ws.Payload.find("openChangeSets");
    if (open != ws.Payload.end() && open->is_array()) {
      for (const auto& cs : *open) {
        if (auto id = PayloadID(cs)) roots.insert(*id);
      }
    }
  }
  try {
    for (const auto& review : NodesOfKind(db, cg::KindReview)) roots.insert(review.ID);
  } catch (const std::exception& e) {
    throw Error("getting reviews", e);
  }
  return roots;
}

// Marks everything reachable from the seeds over edges of any type; an
// identifier whose edges cannot be read leads nowhere.
void Reach(core::sqlite::Database& db, const std::vector<std::string>& seeds, std::unordered_set<std::string>& reached) {
  std::deque<std::string> queue;
  for (const auto& id : seeds) {
    if (reached.insert(id).second) queue.push_back(id);
  }
  auto st = db.Prepare("SELECT dst FROM edges WHERE src = ?");
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    try {
      st.Reset();
      st.Bind(1, Blob{id});
      while (st.Step()) {
        std::string dst = st.Text(0);
        if (reached.insert(dst).second) queue.push_back(std::move(dst));
      }
    } catch (const std::exception&) {
    }
  }
}

// Records that no root reaches but that stand on their own: findings, memory
// facts, authorship logs and intents are never collected.
bool IsRecordKind(std::string_view kind) {
  return kind == cg::KindFinding || kind == cg::KindVornMemory || kind == cg::KindAuthorshipLog ||
         kind == cg::KindIntent;
}

struct Planned {
  GCPlan plan;
  std::unordered_set<std::string> collected;
};

// The plan under the given rules, read on one connection (inside a
// transaction when the caller needs one view of the graph).
Planned ComputePlan(DB& db, core::sqlite::Database& conn, const GCOptions& options, int64_t cutoff_ms,
                    bool measure) {
  std::set<std::string> roots;
  try {
    roots = CollectRoots(conn);
  } catch (const std::exception& e) {
    throw Error("collecting roots", e);
  }

  std::vector<Node> all;
  try {
    auto st = conn.Prepare("SELECT id, kind, payload, created_at FROM nodes ORDER BY rowid");
    while (st.Step()) all.push_back({st.Text(0), st.Text(1), DecodePayload(st.TextView(2)), st.Int(3)});
  } catch (const std::exception& e) {
    throw Error("getting all nodes", e);
  }

  // A node kept for its age keeps what it reaches, as a root does: a young
  // snapshot must not lose its older files.
  std::vector<std::string> seeds(roots.begin(), roots.end());
  for (const auto& n : all) {
    if (cutoff_ms > 0 && n.CreatedAt > cutoff_ms) seeds.push_back(n.ID);
  }
  std::unordered_set<std::string> reached;
  Reach(conn, seeds, reached);

  enum class Fate : uint8_t { Keep, Collect };
  std::vector<Fate> fate(all.size(), Fate::Keep);
  Planned out;
  for (size_t i = 0; i < all.size(); ++i) {
    const Node& n = all[i];
    if (reached.count(n.ID)) continue;
    if (IsRecordKind(n.Kind)) continue;
    if (!options.Aggressive && (n.Kind == cg::KindSymbol || n.Kind == cg::KindModule)) continue;
    std::string path = PayloadText(n.Payload, "path");
    if (!options.Keep.empty() && !path.empty() && MatchesKeepPattern(options.Keep, path)) continue;
    fate[i] = Fate::Collect;
    out.collected.insert(n.ID);
  }

  // Objects stay while any remaining File node names them.
  std::unordered_set<std::string> live;
  for (size_t i = 0; i < all.size(); ++i) {
    if (fate[i] != Fate::Keep || all[i].Kind != cg::KindFile) continue;
    for (const char* key : {"digest", "contentDigest"}) {
      std::string d = PayloadText(all[i].Payload, key);
      if (!d.empty()) live.insert(d);
    }
  }

  GCPlan& plan = out.plan;
  plan.Options = options;
  plan.CutoffMs = cutoff_ms;
  std::unordered_set<std::string> listed;
  for (size_t i = 0; i < all.size(); ++i) {
    if (fate[i] != Fate::Collect) continue;
    Node& n = all[i];
    if (n.Kind == cg::KindFile) {
      ++plan.FileCount;
      std::string digest = PayloadText(n.Payload, "digest");
      if (detail::IsObjectName(digest) && !live.count(digest) && listed.insert(digest).second) {
        plan.ObjectsToDelete.push_back(digest);
        if (measure) {
          int64_t size = detail::ObjectSize(db, digest);
          if (size > 0) plan.BytesReclaimed += size;
        }
      }
    } else if (n.Kind == cg::KindModule) {
      ++plan.ModuleCount;
    } else if (n.Kind == cg::KindSymbol) {
      ++plan.SymbolCount;
    } else if (n.Kind == cg::KindSnapshot) {
      ++plan.SnapshotCount;
    } else if (n.Kind == cg::KindChangeSet) {
      ++plan.ChangeSetCount;
    }
    plan.NodesToDelete.push_back(std::move(n));
  }
  return out;
}

}  // namespace

GCPlan BuildGCPlan(DB& db, const GCOptions& options) {
  int64_t cutoff = 0;
  if (options.SinceDays > 0) cutoff = core::cas::NowMs() - static_cast<int64_t>(options.SinceDays) * 24 * 3600 * 1000;
  // One read transaction: the plan is one consistent view of the graph.
  Tx view = db.BeginTx({.ReadOnly = true});
  Planned planned = ComputePlan(db, view.SQL(), options, cutoff, true);
  view.Rollback();
  return std::move(planned.plan);
}

GCResult ExecuteGC(DB& db, const GCPlan& plan) {
  GCResult result;
  if (plan.NodesToDelete.empty() && plan.ObjectsToDelete.empty()) return result;

  std::optional<Tx> tx;
  try {
    tx.emplace(db.BeginTx());
  } catch (const std::exception& e) {
    throw Error("starting transaction", e);
  }
  // Under the write lock: what a capture committed since planning is visible
  // now, and nothing it reaches may go.
  Planned now = ComputePlan(db, tx->SQL(), plan.Options, plan.CutoffMs, false);

  auto run = [&](const char* what, std::string_view sql, const std::string& id) {
    try {
      return tx->Exec(sql, Blob{id}).RowsAffected;
    } catch (const std::exception& e) {
      throw Error(what, e);
    }
  };
  auto try_run = [&](std::string_view sql, const std::string& id) {
    try {
      tx->Exec(sql, Blob{id});
    } catch (const std::exception&) {
    }
  };
  for (const auto& node : plan.NodesToDelete) {
    if (!now.collected.count(node.ID)) {
      ++result.NodesSpared;
      continue;
    }
    run("deleting outgoing edges", "DELETE FROM edges WHERE src = ?", node.ID);
    run("deleting incoming edges", "DELETE FROM edges WHERE dst = ?", node.ID);
    result.NodesDeleted += run("deleting node", "DELETE FROM nodes WHERE id = ?", node.ID);
    try_run("DELETE FROM logs WHERE id = ?", node.ID);
    try_run("DELETE FROM slugs WHERE target_id = ?", node.ID);
  }
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    throw Error("committing transaction", e);
  }
  tx.reset();

  try {
    result.ObjectsDeleted = detail::RemoveUnnamedObjects(db, plan.ObjectsToDelete).Count;
  } catch (const std::exception& e) {
    throw Error("removing objects", e);
  }
  return result;
}

}  // namespace zov::engine::graph
