/*
 * Builds a SemanticDiff for a ChangeSet node from the graph's export of its nodes. File nodes give
 * a path, an action and a digest. Symbol nodes become units attached to the file their payload
 * names. Files are gathered in a std::map keyed by path, so the output has one entry per path in
 * path order, and a file met first through a symbol starts as modified. When the export throws or
 * has no nodes array, only base and head are returned.
 */
#include "engine/diff/changeset.h"

#include <map>

#include <nlohmann/json.hpp>

#include "engine/graph/reads.h"
#include "engine/graph/payload.h"

namespace zov::engine::diff {

namespace {

Action FileAction(const nlohmann::json& file) {
  std::string action = graph::PayloadText(file, "action");
  // An explicit "added" or "removed" wins. Otherwise the action is inferred from the digests: only
  // a digest means added, only a beforeDigest means removed, and both or neither means modified.
  if (action == ActionAdded || action == ActionRemoved) return action;
  bool before = !graph::PayloadText(file, "beforeDigest").empty();
  bool after = !graph::PayloadText(file, "digest").empty();
  if (!before && after) return Action(ActionAdded);
  if (before && !after) return Action(ActionRemoved);
  return Action(ActionModified);
}

Action UnitAction(const UnitDiff& unit) {
  // changeType is checked before the signatures. An empty BeforeSig with a non-empty AfterSig
  // counts as added even without a changeType.
  if (unit.ChangeType == "ADDED" || (unit.BeforeSig.empty() && !unit.AfterSig.empty())) return Action(ActionAdded);
  if (unit.ChangeType == "REMOVED" || (!unit.BeforeSig.empty() && unit.AfterSig.empty())) {
    return Action(ActionRemoved);
  }
  return Action(ActionModified);
}

std::string LastDotted(const std::string& name) {
  // E.g. "pkg.Type.Method" gives "Method"; a name with no dot is returned whole.
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

std::optional<SemanticDiff> FromChangeSet(graph::DB& db, const core::graph::Node* changeset) {
  if (!changeset || changeset->Kind != core::graph::KindChangeSet) return std::nullopt;
  SemanticDiff out;
  out.Base = graph::PayloadText(changeset->Payload, "base");
  out.Head = graph::PayloadText(changeset->Payload, "head");

  nlohmann::json exported;
  try {
    exported = graph::GetAllNodesAndEdgesForChangeSet(db, changeset->ID);
  } catch (const std::exception&) {
    return out;
  }
  const auto nodes = exported.find("nodes");
  if (nodes == exported.end() || !nodes->is_array()) return out;

  std::map<std::string, FileDiff> files;
  for (const auto& node : *nodes) {
    if (!node.is_object()) continue;
    std::string kind = graph::PayloadText(node, "kind");
    const nlohmann::json payload = node.value("payload", nlohmann::json());
    if (kind == core::graph::KindFile) {
      std::string path = graph::PayloadText(payload, "path");
      if (path.empty()) continue;
      // operator[] reuses an entry already created by a symbol and keeps its units. A later File
      // node for the same path overwrites the action and hash.
      FileDiff& entry = files[path];
      entry.Path = path;
      entry.Action = FileAction(payload);
      entry.AfterHash = graph::PayloadText(payload, "digest");
    } else if (kind == core::graph::KindSymbol) {
      std::string path = graph::PayloadText(payload, "file");
      if (path.empty()) continue;
      UnitDiff unit;
      unit.FQName = graph::PayloadText(payload, "fqName");
      unit.Kind = graph::PayloadText(payload, "kind");
      unit.AfterSig = graph::PayloadText(payload, "signature");
      unit.BeforeSig = graph::PayloadText(payload, "beforeSignature");
      unit.ChangeType = graph::PayloadText(payload, "changeType");
      unit.Action = UnitAction(unit);
      unit.Name = LastDotted(unit.FQName);
      // try_emplace leaves an existing entry's action alone; only a new entry is given modified.
      auto [it, made] = files.try_emplace(path);
      if (made) {
        it->second.Path = path;
        it->second.Action = ActionModified;
      }
      it->second.Units.push_back(std::move(unit));
    }
  }
  // Map iteration yields the files sorted by path.
  for (auto& [path, entry] : files) out.Files.push_back(std::move(entry));
  return out;
}

}  // namespace zov::engine::diff
