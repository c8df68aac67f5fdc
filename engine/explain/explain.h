// The boxes that commands print under --explain: what the command does, the
// concepts it works with, its steps and a few tips, for newcomers.
//
//   ExplainStatus(true, 2, 1, 0).Print(std::cerr);
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zov::engine::explain {

struct Noun {
  std::string Name;
  std::string Description;
  std::string WhyUsed;  // may be empty: no arrow line
};

struct Context {
  std::string Command;  // shown in the title, e.g. "zov capture"
  std::vector<Noun> Nouns;
  std::string Description;
  std::vector<std::string> Steps;
  std::vector<std::string> Tips;

  // Draws the box with rounded frame characters; sections without entries
  // are left out.
  void Print(std::ostream& out) const;
};

Context ExplainCapture(const std::string& dir, int module_count);
Context ExplainCIPlan(const std::string& changeset_ref, const std::string& strategy, int affected_files,
                      int affected_tests);
Context ExplainStatus(bool has_baseline, int modified, int added, int deleted);
Context ExplainInit(const std::string& dir);
Context ExplainPush(const std::string& remote, const std::string& ref_pattern, int ref_count);
Context ExplainFetch(const std::string& remote, int ref_count);
Context ExplainReviewOpenFull(const std::string& target, const std::string& title, bool has_workspace,
                              const std::string& workspace_name, bool auto_title);
Context ExplainDiffFull(const std::string& base_ref, const std::string& head_ref, int file_count,
                        const std::vector<std::string>& change_types, const std::vector<std::string>& modules);

}  // namespace zov::engine::explain
