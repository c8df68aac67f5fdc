// The read side of authorship: a file's ranges in a snapshot and line counts
// per file and per snapshot, split into agent-written and human lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/graph/authorship_ranges.h"
#include "engine/graph/db.h"

namespace zov::engine::authorship {

// Line counts of one file. Only lines covered by ranges count, not the
// file's length; a reversed range counts no line.
struct FileSummary {
  std::string file;
  int64_t total_lines = 0;
  int64_t ai_lines = 0;
  int64_t human_lines = 0;
  double ai_pct = 0;
  std::vector<std::string> agents;  // agents of the ai ranges, each once
};
// Keys file, total_lines, ai_lines, human_lines, ai_pct, agents (left out
// when empty).
nlohmann::ordered_json ToJSON(const FileSummary& s);

// Line counts of a whole snapshot.
struct ProjectSummary {
  int64_t total_lines = 0;
  int64_t ai_lines = 0;
  int64_t human_lines = 0;
  double ai_pct = 0;
  int64_t edge_count = 0;                  // rows of the whole edges table
  std::map<std::string, int64_t> by_agent;  // ai lines per agent; "unknown-ai" without one
};
nlohmann::ordered_json ToJSON(const ProjectSummary& s);

// The file's ranges in the snapshot, by start line.
std::vector<graph::AuthorshipRange> Blame(graph::DB& db, std::string_view snapshot_id, std::string_view file_path);

FileSummary BlameFileSummary(graph::DB& db, std::string_view snapshot_id, std::string_view file_path);

// Error: "counting edges: ..." besides the range read's own.
ProjectSummary ProjectStats(graph::DB& db, std::string_view snapshot_id);

}  // namespace zov::engine::authorship
