/*
 * Explains a chosen candidate. It looks up a description for the candidate's template, lists every
 * cluster signal with its first nonempty symbol, and collects confidence factors from cohesion,
 * signal count and high-quality evidence. It then grades the evidence by category or by mean
 * confidence. FormatReasoningVerbose renders this as lines, and ToJSON renders it as an object.
 */
#include "core/intent/reasoning.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace zov::core::intent {

namespace {

// A linear scan of a fixed table. Ids not listed, such as modify_function or update_limit, fall
// back to "Template: <id>".
std::string getTemplateDescription(std::string_view id) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"rename_function", "Detected a function rename based on body similarity"},
      {"add_single_function", "Detected a single new function being added"},
      {"remove_single_function", "Detected a single function being removed"},
      {"add_multiple_functions", "Detected multiple new functions being added"},
      {"refactor_functions", "Detected both additions and removals suggesting refactoring"},
      {"update_api_parameters", "Detected changes to function parameters"},
      {"update_api_surface", "Detected API surface changes"},
      {"add_dependency", "Detected a new package dependency"},
      {"remove_dependency", "Detected a removed package dependency"},
      {"update_dependency", "Detected a dependency version update"},
      {"toggle_feature_flag", "Detected a feature flag toggle"},
      {"update_timeout", "Detected timeout configuration change"},
      {"update_limit", "Detected limit configuration change"},
      {"update_credential", "Detected credential/secret change"},
      {"add_schema_field", "Detected a schema field addition"},
      {"remove_schema_field", "Detected a schema field removal"},
      {"add_migration", "Detected a new database migration"},
      {"mixed_summary", "Summarized multiple unrelated changes"},
      {"generic_update", "Fallback template - no specific pattern matched"},
  };
  for (const auto& [t, desc] : table) {
    if (t == id) return std::string(desc);
  }
  return "Template: " + std::string(id);
}

}  // namespace

DetailedReasoning GetDetailedReasoning(const IntentCandidate& candidate, const ChangeCluster& cluster) {
  DetailedReasoning r;
  r.Template = candidate.Template;
  r.TemplateDesc = getTemplateDescription(candidate.Template);
  for (const auto& s : cluster.Signals) {
    // Blank symbols are skipped, so a leading "" still lets a later "name:f" be shown.
    auto symbol = std::find_if(s->Evidence.Symbols.begin(), s->Evidence.Symbols.end(),
                               [](const std::string& x) { return !x.empty(); });
    r.MatchedSignals.push_back(symbol == s->Evidence.Symbols.end() ? s->Category : s->Category + ": " + *symbol);
  }
  // Cohesion from 0.5 up to just below 0.8 adds no factor either way.
  if (cluster.Cohesion >= 0.8) {
    r.ConfidenceFactors.push_back("High cluster cohesion");
  } else if (cluster.Cohesion < 0.5) {
    r.ConfidenceFactors.push_back("Low cluster cohesion (penalty applied)");
  }
  if (cluster.Signals.size() > 5) r.ConfidenceFactors.push_back("Many signals (penalty applied)");
  // Only the first high-quality signal in cluster order is named, even when there are several.
  auto high = std::find_if(cluster.Signals.begin(), cluster.Signals.end(),
                           [](const SignalRef& s) { return GetEvidenceQuality(*s) == EvidenceQualityHigh; });
  if (high != cluster.Signals.end()) {
    r.ConfidenceFactors.push_back("High-quality evidence (" + (*high)->Category + ")");
    r.EvidenceQuality = "high";
  } else {
    // Without a high-quality category the grade rests on mean confidence alone, so "high" is
    // reached only through category.
    r.EvidenceQuality = cluster.AverageConfidence() >= 0.8 ? "medium" : "low";
  }
  return r;
}

std::string IntentCandidate::FormatReasoningVerbose(const ChangeCluster* cluster) const {
  if (cluster == nullptr) return Reasoning;
  DetailedReasoning d = GetDetailedReasoning(*this, *cluster);
  std::string out = "Template: " + d.Template + "\nDescription: " + d.TemplateDesc +
                    "\nEvidence Quality: " + d.EvidenceQuality;
  // Empty sections are left out, so the text never ends with a header or a line feed.
  if (!d.MatchedSignals.empty()) {
    out += "\nMatched Signals:";
    for (const auto& s : d.MatchedSignals) out += "\n  - " + s;
  }
  if (!d.ConfidenceFactors.empty()) {
    out += "\nConfidence Factors:";
    for (const auto& f : d.ConfidenceFactors) out += "\n  - " + f;
  }
  return out;
}

nlohmann::ordered_json ToJSON(const DetailedReasoning& r) {
  return {{"template", r.Template},
          {"templateDescription", r.TemplateDesc},
          {"matchedSignals", r.MatchedSignals},
          {"confidenceFactors", r.ConfidenceFactors},
          {"evidenceQuality", r.EvidenceQuality}};
}

}  // namespace zov::core::intent
