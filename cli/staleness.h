// The staleness gate of the graph queries (`query callers`, `dependents`,
// `impact`, `test affected`): how far the graph's drift from git could
// concern one answer, and the one line that says so after the answer.
//
//   auto st = queryStalenessGate(db, paths);  // throws for a refused answer
//   ...print the answer...
//   annotateStaleness(st, inv);               // may end the process with 75
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "engine/graph/db.h"

namespace zov::cli {

// A drift commit that concerns an answer.
struct CommitHit {
  std::string SHA;
  std::string Leg;  // "behind" or "ahead"; may be empty
  std::vector<std::string> Reasons;
};

// The classification of one answer.
struct Staleness {
  std::string Class;         // "fresh", "stale-valid", "stale-suspect" or "stale-refused"
  std::string Relationship;  // the drift relationship
  int64_t Drift = 0;         // commits behind plus ahead
  std::vector<CommitHit> Intersecting;
  std::string Reason;  // why the answer was refused
};

// The classification of an answer resting on paths, or none when no drift
// report can be made; a refused answer throws "staleness: refused — <reason>".
std::optional<Staleness> queryStalenessGate(engine::graph::DB& db, const std::vector<std::string>& paths);

// After the answer: nothing for none or "fresh"; else stalenessLine on
// standard error unless --quiet; a "stale-suspect" answer under --strict
// (or staleness.strict in config.yaml when the flag is absent) ends the
// process with status 75.
void annotateStaleness(const std::optional<Staleness>& staleness, const Invocation& inv);

// The annotation line, without line feed.
std::string stalenessLine(const Staleness& staleness);

// "1 <noun>", else "<n> <noun>s".
std::string countNoun(int64_t n, std::string_view noun);

}  // namespace zov::cli
