// Turns a typed text into a node: a 64-digit identifier, a slug, a ref name,
// a selector or a hexadecimal prefix of 8 or more (even) digits, in that
// order. Selectors:
//   @snap:last  @snap:prev  @snap:last~2  @cs:prev~1    newest entries of the
//                                                       kind's log, N back
//   @snap:working                                       the ref snap.working
//   @snap:<name>  @cs:<name>                            ref <name>, else
//                                                       snap.<name> / cs.<name>
//   @ws:feat  @ws:feat:head  @ws:team:feat:base         a workspace, or its
//                                                       head/base snapshot
// The long words snapshot, changeset and workspace work as well.
//
//   ref::Resolver r(db);
//   auto base = r.Resolve("@snap:last", "Snapshot");  // throws NotFoundError
//
// The resolver only reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "engine/graph/db.h"

namespace zov::engine::ref {

struct ResolveResult {
  std::string ID;  // raw bytes
  std::string Kind;
  bool operator==(const ResolveResult&) const = default;
};

// "not found: <input>"; callers tell it from other failures by its type.
class NotFoundError : public Error {
 public:
  explicit NotFoundError(std::string input);
  std::string Input;
};

// A prefix matching several nodes; Candidates holds at most 10.
class AmbiguityError : public Error {
 public:
  AmbiguityError(std::string prefix, std::vector<ResolveResult> candidates);
  std::string Prefix;
  std::vector<ResolveResult> Candidates;
};

class Resolver {
 public:
  explicit Resolver(graph::DB& db) : db_(db) {}
  // want_kind, when given, is the node kind the caller needs.
  ResolveResult Resolve(std::string_view input, std::optional<std::string_view> want_kind = std::nullopt);

 private:
  ResolveResult Selector(std::string_view input, std::optional<std::string_view> want_kind);
  ResolveResult Latest(std::string_view kind, int64_t offset);
  ResolveResult Workspace(std::string_view selector);
  ResolveResult Prefix(std::string_view input, std::optional<std::string_view> want_kind);
  std::optional<ResolveResult> RefByName(std::string_view name);
  graph::DB& db_;
};

}  // namespace zov::engine::ref
