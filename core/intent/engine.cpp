/*
 * Turns change signals into a ranked commit intent. GenerateIntent clusters the signals, takes the
 * top-ranked cluster (or a substitute holding every signal when clustering yields none), and tries
 * each template from highest priority down. Every match yields a candidate whose confidence is
 * cohesion times the template's base times the mean signal confidence, raised by evidence boosts
 * and lowered by noise penalties. A mixed cluster with sub-intents adds a summary candidate that
 * may take the top spot, the rest become alternatives, and warnings come from the cluster and the
 * whole signal set.
 */
#include "core/intent/engine.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/detect/categories.h"

namespace zov::core::intent {

namespace {

namespace d = detect;

// Linear search of a small fixed list of categories.
bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Multiplier for high-value categories; 0 means no boost, and callers test for a positive factor
// instead of multiplying by it.
double categoryBoost(std::string_view c) {
  if (c == d::FUNCTION_RENAMED) return 1.15;
  if (OneOf(c, {d::MIGRATION_ADDED, d::SCHEMA_FIELD_ADDED, d::SCHEMA_FIELD_CHANGED, d::SCHEMA_FIELD_REMOVED})) {
    return 1.12;
  }
  if (OneOf(c, {d::CREDENTIAL_CHANGED, d::FEATURE_FLAG_CHANGED})) return 1.1;
  if (OneOf(c, {d::PARAMETER_ADDED, d::PARAMETER_REMOVED, d::DEPENDENCY_ADDED, d::DEPENDENCY_REMOVED,
                d::DEPENDENCY_UPDATED})) {
    return 1.08;
  }
  return 0;
}

double applyEvidenceBoosts(const ChangeCluster& cluster, double c) {
  bool highValue = false;
  for (const auto& s : cluster.Signals) {
    if (double f = categoryBoost(s->Category); f > 0) {
      c = std::min(1.0, c * f);
      highValue = true;
    }
    if (s->Evidence.Signature && !s->Evidence.Signature->ParamsAdded.empty()) c = std::min(1.0, c * 1.05);
    if (s->Evidence.SymbolMeta && s->Evidence.SymbolMeta->Role != "unknown") c = std::min(1.0, c * 1.03);
  }
  // An empty cluster escapes the 5 percent reduction.
  if (!cluster.Signals.empty() && !highValue) c *= 0.95;
  return c;
}

// Counts categories by linear search; the views point into signal records that the cluster's
// shared pointers keep alive.
size_t distinctCategories(const ChangeCluster& cluster) {
  std::vector<std::string_view> seen;
  for (const auto& s : cluster.Signals) {
    if (std::find(seen.begin(), seen.end(), s->Category) == seen.end()) seen.push_back(s->Category);
  }
  return seen.size();
}

// Multiplies in independent penalties. Beyond five signals each extra one costs 4 percent, floored
// at half: 10 signals give 0.8, and 18 or more give 0.5. Cohesion below 0.5 scales by 0.7 + 0.6 x
// cohesion, so 0.25 gives 0.85 and 0 gives 0.7.
double applyNoisePenalty(const ChangeCluster& cluster, double c) {
  size_t n = cluster.Signals.size();
  if (n > 5) c *= std::max(0.5, 1 - 0.04 * double(n - 5));
  if (cluster.IsMixed) c *= 0.85;
  if (cluster.Cohesion < 0.5) c *= 0.7 + 0.3 * (2 * cluster.Cohesion);
  if (distinctCategories(cluster) > 4) c *= 0.9;
  if (cluster.Files.size() > 5) c *= 0.92;
  return c;
}

// Fixed phrase per known category, used in a candidate's reasoning; an unknown category becomes
// its own text plus " signal".
std::string categoryToDescription(std::string_view c) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {d::FUNCTION_ADDED, "FunctionAdded signal"},
      {d::FUNCTION_REMOVED, "FunctionRemoved signal"},
      {d::FUNCTION_RENAMED, "FunctionRenamed signal"},
      {d::FUNCTION_BODY_CHANGED, "FunctionBodyChanged signal"},
      {d::PARAMETER_ADDED, "ParameterAdded signal"},
      {d::PARAMETER_REMOVED, "ParameterRemoved signal"},
      {d::API_SURFACE_CHANGED, "APISurfaceChanged signal"},
      {d::DEPENDENCY_ADDED, "DependencyAdded signal"},
      {d::DEPENDENCY_REMOVED, "DependencyRemoved signal"},
      {d::DEPENDENCY_UPDATED, "DependencyUpdated signal"},
      {d::IMPORT_ADDED, "ImportAdded signal"},
      {d::IMPORT_REMOVED, "ImportRemoved signal"},
      {d::CONDITION_CHANGED, "ConditionChanged signal"},
      {d::CONSTANT_UPDATED, "ConstantUpdated signal"},
      {d::JSON_VALUE_CHANGED, "JSONValueChanged signal"},
      {d::YAML_VALUE_CHANGED, "YAMLValueChanged signal"},
      {d::FEATURE_FLAG_CHANGED, "FeatureFlagChanged signal"},
      {d::TIMEOUT_CHANGED, "TimeoutChanged signal"},
      {d::LIMIT_CHANGED, "LimitChanged signal"},
      {d::CREDENTIAL_CHANGED, "CredentialChanged signal"},
      {d::SCHEMA_FIELD_ADDED, "SchemaFieldAdded signal"},
      {d::SCHEMA_FIELD_REMOVED, "SchemaFieldRemoved signal"},
      {d::SCHEMA_FIELD_CHANGED, "SchemaFieldChanged signal"},
      {d::MIGRATION_ADDED, "MigrationAdded signal"},
      {d::FILE_ADDED, "FileAdded signal"},
      {d::FILE_DELETED, "FileDeleted signal"},
      {d::FILE_CONTENT_CHANGED, "file content changes"},
  };
  for (const auto& [category, text] : table) {
    if (category == c) return std::string(text);
  }
  return std::string(c) + " signal";
}

// The category of most signals; among equal counts the one seen first.
std::string describeDominantSignal(const ChangeCluster& cluster) {
  if (cluster.Signals.empty()) return "no signals";
  std::vector<std::pair<std::string_view, size_t>> counts;
  for (const auto& s : cluster.Signals) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == s->Category; });
    if (it == counts.end()) {
      counts.emplace_back(s->Category, 1);
    } else {
      ++it->second;
    }
  }
  // Strict comparison keeps the earliest category among equal counts.
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return categoryToDescription(best->first);
}

// Uses a serial comma from three items on: {a, b} gives "a and b", and {a, b, c} gives "a, b, and
// c".
std::string joinWithConjunction(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items[0];
  if (items.size() == 2) return items[0] + " and " + items[1];
  std::string out;
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + ", and " + items.back();
}

std::string formatSubIntentSummary(const std::vector<std::string>& phrases) {
  // From four phrases on, only the first three are listed: five phrases give "a, b, and c and 2
  // more".
  if (phrases.size() < 4) return joinWithConjunction(phrases);
  return joinWithConjunction({phrases.begin(), phrases.begin() + 3}) + " and " + std::to_string(phrases.size() - 3) +
         " more";
}

double mixedSummaryConfidence(const ChangeCluster& cluster) {
  double c = cluster.AverageConfidence() >= 0.8 ? 0.65 : 0.55;
  if (std::any_of(cluster.Signals.begin(), cluster.Signals.end(),
                  [](const SignalRef& s) { return GetEvidenceQuality(*s) == EvidenceQualityHigh; })) {
    c += 0.05;
  }
  if (cluster.Signals.size() > 8) c -= 0.05;
  return std::clamp(c, 0.45, 0.75);
}

std::optional<IntentCandidate> buildMixedSummaryCandidate(const ChangeCluster& cluster,
                                                          const std::vector<std::string>& moduleNames) {
  if (cluster.SubIntents.empty()) return std::nullopt;
  // The module is the cluster's own, else the first caller-supplied name, else "General".
  std::string module = !cluster.Modules.empty() ? cluster.Modules[0] : !moduleNames.empty() ? moduleNames[0] : "General";
  std::string summary = formatSubIntentSummary(cluster.SubIntents);
  if (summary.empty()) return std::nullopt;
  return IntentCandidate{"Mixed changes in " + module + ": " + summary, mixedSummaryConfidence(cluster),
                         "mixed_summary", "Summarized mixed changes from sub-intents"};
}

// Takes any callable on a signal; the wrapper dereferences each shared record before calling it.
bool anySignal(const std::vector<SignalRef>& signals, auto pred) {
  return std::any_of(signals.begin(), signals.end(), [&](const SignalRef& s) { return pred(*s); });
}

}  // namespace

// Three tiers by category alone; any category not listed, including unknown ones, is low.
EvidenceQuality GetEvidenceQuality(const detect::ChangeSignal& signal) {
  std::string_view c = signal.Category;
  if (OneOf(c, {d::MIGRATION_ADDED, d::FUNCTION_RENAMED, d::CREDENTIAL_CHANGED, d::SCHEMA_FIELD_ADDED,
                d::FEATURE_FLAG_CHANGED, d::SCHEMA_FIELD_CHANGED, d::SCHEMA_FIELD_REMOVED})) {
    return EvidenceQualityHigh;
  }
  if (OneOf(c, {d::LIMIT_CHANGED, d::PARAMETER_ADDED, d::TIMEOUT_CHANGED, d::DEPENDENCY_ADDED, d::ENDPOINT_CHANGED,
                d::PARAMETER_REMOVED, d::DEPENDENCY_REMOVED, d::DEPENDENCY_UPDATED, d::API_SURFACE_CHANGED})) {
    return EvidenceQualityMedium;
  }
  return EvidenceQualityLow;
}

// Starts from the product of cohesion, template base and mean signal confidence, applies boosts
// before penalties, then clamps to 0..1. Cohesion 1, base 0.9 and mean 0.8 give 0.72, which
// becomes 0.684 before penalties when no category is high-value.
double calculateConfidence(const ChangeCluster& cluster, double baseConfidence) {
  double c = cluster.Cohesion * baseConfidence * cluster.AverageConfidence();
  c = applyNoisePenalty(cluster, applyEvidenceBoosts(cluster, c));
  return std::clamp(c, 0.0, 1.0);
}

Engine::Engine(std::vector<Template> templates, intent::Clusterer clusterer)
    : templates_(std::move(templates)), clusterer_(std::move(clusterer)) {}

// Default engine: DefaultTemplates with a Clusterer whose mappings are empty.
Engine NewEngine() { return Engine(DefaultTemplates(), NewClusterer()); }

std::vector<IntentCandidate> Engine::generateCandidates(const ChangeCluster& cluster,
                                                        const std::vector<std::string>& moduleNames) const {
  std::vector<const Template*> order;
  for (const auto& t : templates_) order.push_back(&t);
  // Stable sort by descending priority, so templates of equal priority are tried, and their
  // candidates listed, in stored order.
  std::stable_sort(order.begin(), order.end(), [](const Template* a, const Template* b) { return a->Priority > b->Priority; });
  std::vector<IntentCandidate> out;
  std::string dominant;
  for (const Template* t : order) {
    if (!MatchTemplate(*t, cluster)) continue;
    // The dominant category is described once, on the first match, and only if some template
    // matches.
    if (dominant.empty()) dominant = describeDominantSignal(cluster);
    // Variables are extracted again for each matching template.
    out.push_back({RenderTemplate(t->Pattern, ExtractVariables(cluster, moduleNames)),
                   calculateConfidence(cluster, t->BaseConfidence), t->ID, "Matched " + t->ID + " due to " + dominant});
  }
  return out;
}

IntentResult Engine::GenerateIntent(std::vector<detect::ChangeSignal> signals,
                                    const std::vector<std::string>& moduleNames,
                                    const std::vector<std::string>& filePaths) const {
  // Moves the signals into shared records and delegates to the shared overload.
  return GenerateIntent(ShareSignals(std::move(signals)), moduleNames, filePaths);
}

IntentResult Engine::GenerateIntent(const std::vector<SignalRef>& signals, const std::vector<std::string>& moduleNames,
                                    const std::vector<std::string>& filePaths) const {
  IntentResult r;
  // An empty change set short-circuits with full confidence, no clusters and no warnings.
  if (signals.empty()) {
    r.Primary = {"No changes detected", 1.0, "none", "Empty changeset"};
    return r;
  }
  r.Clusters = clusterer_.ClusterChanges(signals, moduleNames);
  ChangeCluster substitute;
  // The substitute holds every signal with a fixed area, type and cohesion of 0.5; it feeds
  // candidates and warnings but never enters r.Clusters.
  if (r.Clusters.empty()) {
    substitute.ID = "A";
    substitute.Signals = signals;
    substitute.Files = filePaths;
    substitute.Modules = moduleNames;
    substitute.PrimaryArea = "codebase";
    substitute.ClusterType = "mixed";
    substitute.Cohesion = 0.5;
  }
  const ChangeCluster& primary = r.Clusters.empty() ? substitute : r.Clusters[0];
  // The substitute counts as one cluster for the many-clusters warning.
  size_t clusterCount = r.Clusters.empty() ? 1 : r.Clusters.size();

  std::vector<IntentCandidate> candidates = generateCandidates(primary, moduleNames);
  // The summary competes with the template candidates in the confidence ranking.
  if (primary.IsMixed && !primary.SubIntents.empty()) {
    if (auto m = buildMixedSummaryCandidate(primary, moduleNames)) candidates.push_back(std::move(*m));
  }
  if (candidates.empty()) {
    // Uses the caller's first module name, not the cluster's, and returns before any warnings are
    // added.
    r.Primary = {"Update " + primary.PrimaryArea + " in " + (moduleNames.empty() ? "General" : moduleNames[0]), 0.3,
                 "generic_update", "No template matched"};
    return r;
  }
  // Stable, so equal confidences keep the order of trial whatever their number.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const IntentCandidate& a, const IntentCandidate& b) { return a.Confidence > b.Confidence; });
  r.Primary = candidates[0];
  // The summary takes the top spot when there are several sub-intents or the best candidate is
  // below 0.6; the displaced candidate leads the alternatives unless it was the summary itself.
  if (primary.IsMixed && !primary.SubIntents.empty() &&
      (primary.SubIntents.size() > 1 || r.Primary.Confidence < 0.6 || r.Primary.Template == "generic_update")) {
    if (auto m = buildMixedSummaryCandidate(primary, moduleNames); m && !m->Text.empty()) {
      IntentCandidate replaced = std::exchange(r.Primary, std::move(*m));
      if (replaced.Template != "mixed_summary") r.Alternatives.push_back(std::move(replaced));
    }
  }
  // The remaining candidates follow in ranked order.
  r.Alternatives.insert(r.Alternatives.end(), candidates.begin() + 1, candidates.end());

  // Each warning below is checked independently and appended in this order.
  if (r.Primary.Confidence < 0.5) r.Warnings.push_back("Low confidence intent - consider reviewing manually");
  if (clusterCount > 3) {
    r.Warnings.push_back("Many unrelated changes detected - consider splitting into multiple commits");
  }
  if (primary.IsMixed) {
    r.Warnings.push_back("Mixed changes detected - intent may not fully capture all changes");
    // Each sub-intent follows as its own indented warning line.
    for (const auto& phrase : primary.SubIntents) r.Warnings.push_back("  - " + phrase);
  }
  // Counts every input signal, not just the primary cluster's.
  if (signals.size() > 8) r.Warnings.push_back("Large changeset - consider smaller, focused commits");
  if (anySignal(signals, [](const d::ChangeSignal& s) { return s.IsBreaking(); })) {
    r.Warnings.push_back("Contains breaking changes");
  }
  if (anySignal(signals, [](const d::ChangeSignal& s) { return s.Category == d::CREDENTIAL_CHANGED; })) {
    r.Warnings.push_back("Contains credential/secret changes - review carefully");
  }
  if (anySignal(signals, [](const d::ChangeSignal& s) { return s.Category == d::SCHEMA_FIELD_REMOVED; })) {
    r.Warnings.push_back("Contains schema field removal - may require data migration");
  }
  return r;
}

std::string IntentCandidate::FormatWithConfidence() const {
  // 0.8 and up is high, 0.5 and up medium, anything lower low.
  std::string_view label = Confidence >= 0.8 ? "high" : Confidence >= 0.5 ? "medium" : "low";
  return Text + " [" + std::string(label) + " confidence]";
}

// ordered_json keeps the keys in the order written.
nlohmann::ordered_json ToJSON(const IntentCandidate& c) {
  return {{"text", c.Text}, {"confidence", c.Confidence}, {"template", c.Template}, {"reasoning", c.Reasoning}};
}

nlohmann::ordered_json ToJSON(const IntentResult& r) {
  nlohmann::ordered_json j;
  j["primary"] = ToJSON(r.Primary);
  // Alternatives, warnings and clusters appear only when non-empty, while primary is always
  // present.
  if (!r.Alternatives.empty()) {
    j["alternatives"] = nlohmann::ordered_json::array();
    for (const auto& a : r.Alternatives) j["alternatives"].push_back(ToJSON(a));
  }
  if (!r.Warnings.empty()) j["warnings"] = r.Warnings;
  if (!r.Clusters.empty()) {
    j["clusters"] = nlohmann::ordered_json::array();
    for (const auto& c : r.Clusters) j["clusters"].push_back(ToJSON(c));
  }
  return j;
}

}  // namespace zov::core::intent
