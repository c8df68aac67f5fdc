/*
 * Builds the report's ordered JSON, always writing relationship, gitHead, behind and ahead, and
 * the other keys only when non-empty or, for the time, non-zero.
 */
#include "engine/drift/report.h"

namespace zov::engine::drift {

nlohmann::ordered_json ToJSON(const Report& r) {
  nlohmann::ordered_json j;
  j["relationship"] = r.Relationship;
  if (!r.GraphState.empty()) j["graphState"] = r.GraphState;
  if (!r.GraphRef.empty()) j["graphRef"] = r.GraphRef;
  j["gitHead"] = r.GitHead;
  if (!r.GitRef.empty()) j["gitRef"] = r.GitRef;
  j["behind"] = r.Behind;
  j["ahead"] = r.Ahead;
  if (r.OldestUnprocessedUnix != 0) j["oldestUnprocessedUnix"] = r.OldestUnprocessedUnix;
  return j;
}

}  // namespace zov::engine::drift
