// The unit diff of one stored change set: every file the change set touches,
// with its action and the code units (symbols) that changed in it, read from
// the graph's change-set export alone (no file contents). The review summary
// groups its files and units into themed change groups.
//
//   auto cs = graph::GetNode(db, cs_id);
//   if (auto d = FromChangeSet(db, cs ? &*cs : nullptr)) {
//     for (const FileDiff& f : d->Files) ...  // f.Action, f.Units[i].Name
//   }
//
// This is the engine's record of a stored change; the core's semantic diff
// compares two versions of one file and is a different thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph.h"
#include "engine/graph/db.h"

namespace zov::engine::diff {

// "added", "removed" or "modified".
using Action = std::string;
inline constexpr std::string_view ActionAdded = "added";
inline constexpr std::string_view ActionRemoved = "removed";
inline constexpr std::string_view ActionModified = "modified";

// A symbol kind as the symbol payload names it ("function", "method", ...).
using UnitKind = std::string;

// One changed code unit of a file.
struct UnitDiff {
  UnitKind Kind;           // payload "kind"
  std::string Name;        // FQName after its last dot
  std::string FQName;      // payload "fqName"
  diff::Action Action;
  std::string BeforeSig;   // payload "beforeSignature"
  std::string AfterSig;    // payload "signature"
  std::string ChangeType;  // payload "changeType"
  std::string BeforeBody;  // left empty by FromChangeSet
  std::string AfterBody;   // left empty by FromChangeSet
  bool operator==(const UnitDiff&) const = default;
};

struct FileDiff {
  std::string Path;
  diff::Action Action;
  std::string BeforeHash;  // left empty by FromChangeSet
  std::string AfterHash;   // the File payload's digest; empty for a file known by its units alone
  std::vector<UnitDiff> Units;  // in the order their nodes were met
  bool operator==(const FileDiff&) const = default;
};

struct SemanticDiff {
  std::string Base;  // the change set's payload "base" (hex)
  std::string Head;  // the change set's payload "head" (hex)
  std::vector<FileDiff> Files;  // one per path, by path
};

// The diff of the change set node; nullopt when there is no node or it is
// no ChangeSet. Never fails for a change set: an export that cannot be read
// gives no files, malformed nodes are skipped.
std::optional<SemanticDiff> FromChangeSet(graph::DB& db, const core::graph::Node* changeset);

}  // namespace zov::engine::diff
