// Why a candidate was chosen: its template, the signals it saw, what moved
// its confidence and how good the evidence was.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/intent/cluster.h"
#include "core/intent/engine.h"

namespace zov::core::intent {

struct DetailedReasoning {
  std::string Template;                        // the candidate's template
  std::string TemplateDesc;                    // what that template detects
  std::vector<std::string> MatchedSignals;     // "CATEGORY" or "CATEGORY: <first symbol>"
  std::vector<std::string> ConfidenceFactors;  // cohesion, size, high-quality evidence
  std::string EvidenceQuality;                 // "high", "medium" or "low"
};

// The reasoning for a candidate made for cluster.
DetailedReasoning GetDetailedReasoning(const IntentCandidate& candidate, const ChangeCluster& cluster);

// {"template", "templateDescription", "matchedSignals", "confidenceFactors", "evidenceQuality"}.
nlohmann::ordered_json ToJSON(const DetailedReasoning& r);

}  // namespace zov::core::intent
