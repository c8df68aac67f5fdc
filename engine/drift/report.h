// The drift report: how the graph's latest capture stands against git's HEAD.
// Computed by the drift command; the status writer only embeds its JSON form.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zov::engine::drift {

struct Report {
  std::string Relationship;
  std::string GraphState;  // may be empty
  std::string GraphRef;    // may be empty
  std::string GitHead;
  std::string GitRef;  // may be empty
  int64_t Behind = 0;
  int64_t Ahead = 0;
  int64_t OldestUnprocessedUnix = 0;  // Unix seconds; 0 when none
};

// Keys relationship, graphState, graphRef, gitHead, gitRef, behind, ahead,
// oldestUnprocessedUnix in that order; empty texts and a zero time left out.
nlohmann::ordered_json ToJSON(const Report& r);

}  // namespace zov::engine::drift
