/*
 * Turns a snapshot's authorship ranges from the graph into line counts. Both summaries walk the
 * ranges once and add each range's lines to the total. A range counts as agent-written only when
 * AuthorType is exactly "ai", and as human otherwise. The percentage is derived last, and the
 * ToJSON overloads emit fixed key orders.
 */
#include "engine/authorship/blame.h"

#include <algorithm>

#include "core/base/error.h"
#include "engine/graph/edges.h"

namespace zov::engine::authorship {

namespace {

int64_t LinesOf(const graph::AuthorshipRange& r) { return std::max<int64_t>(0, r.EndLine - r.StartLine + 1); }

// A zero total gives 0 instead of dividing by zero; 30 of 120 lines gives 25.
double Percent(int64_t part, int64_t total) {
  return total > 0 ? static_cast<double>(part) / static_cast<double>(total) * 100 : 0;
}

}  // namespace

nlohmann::ordered_json ToJSON(const FileSummary& s) {
  nlohmann::ordered_json j;
  j["file"] = s.file;
  j["total_lines"] = s.total_lines;
  j["ai_lines"] = s.ai_lines;
  j["human_lines"] = s.human_lines;
  j["ai_pct"] = s.ai_pct;
  if (!s.agents.empty()) j["agents"] = s.agents;
  return j;
}

nlohmann::ordered_json ToJSON(const ProjectSummary& s) {
  nlohmann::ordered_json j;
  j["total_lines"] = s.total_lines;
  j["ai_lines"] = s.ai_lines;
  j["human_lines"] = s.human_lines;
  j["ai_pct"] = s.ai_pct;
  j["edge_count"] = s.edge_count;
  // Set before the loop so that an empty map still serializes as {} rather than being left out.
  j["by_agent"] = nlohmann::ordered_json::object();
  for (const auto& [agent, n] : s.by_agent) j["by_agent"][agent] = n;
  return j;
}

std::vector<graph::AuthorshipRange> Blame(graph::DB& db, std::string_view snapshot_id, std::string_view file_path) {
  return graph::GetAuthorshipRanges(db, snapshot_id, file_path);
}

FileSummary BlameFileSummary(graph::DB& db, std::string_view snapshot_id, std::string_view file_path) {
  FileSummary s;
  s.file = std::string(file_path);
  for (const auto& r : graph::GetAuthorshipRanges(db, snapshot_id, file_path)) {
    int64_t n = LinesOf(r);
    s.total_lines += n;
    if (r.AuthorType == "ai") {
      s.ai_lines += n;
      // The linear search keeps agents in first-seen order, each one once.
      if (!r.Agent.empty() && std::find(s.agents.begin(), s.agents.end(), r.Agent) == s.agents.end()) {
        s.agents.push_back(r.Agent);
      }
    } else {
      s.human_lines += n;
    }
  }
  s.ai_pct = Percent(s.ai_lines, s.total_lines);
  return s;
}

ProjectSummary ProjectStats(graph::DB& db, std::string_view snapshot_id) {
  ProjectSummary s;
  for (const auto& r : graph::GetAllAuthorshipRanges(db, snapshot_id)) {
    int64_t n = LinesOf(r);
    s.total_lines += n;
    if (r.AuthorType == "ai") {
      s.ai_lines += n;
      // Ai ranges without an agent are pooled under unknown-ai; human ranges never enter by_agent.
      s.by_agent[r.Agent.empty() ? "unknown-ai" : r.Agent] += n;
    } else {
      s.human_lines += n;
    }
  }
  s.ai_pct = Percent(s.ai_lines, s.total_lines);
  // Only the edge count is wrapped; errors from the range read above propagate as they are.
  try {
    s.edge_count = graph::EdgeCount(db);
  } catch (const std::exception& e) {
    throw Error("counting edges", e);
  }
  return s;
}

}  // namespace zov::engine::authorship
