// The intent engine: a change set's signals in, a one-line intent sentence
// with a confidence, ranked alternatives and warnings for the reviewer out.
//
//   Engine e = NewEngine();
//   IntentResult r = e.GenerateIntent(ConvertToSignals(changes), {"core"}, files);
//   r.Primary.Text == "Add parse in core";
//   r.Primary.FormatWithConfidence() == "Add parse in core [medium confidence]"
//
// The signals are clustered, every template that matches the best-ranked
// cluster is rendered and scored, and a mixed cluster may be summarised from
// its sub-intents instead. Two runs over the same input give the same result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/detect/signal.h"
#include "core/intent/cluster.h"
#include "core/intent/templates.h"

namespace zov::core::intent {

struct IntentCandidate {
  std::string Text;       // the intent sentence
  double Confidence = 0;  // 0 to 1
  // Template identifier, or "mixed_summary", "generic_update" or "none".
  std::string Template;
  std::string Reasoning;  // one line

  // Text followed by " [high confidence]" (at least 0.8), " [medium
  // confidence]" (at least 0.5) or " [low confidence]".
  std::string FormatWithConfidence() const;
  // Without a cluster the Reasoning; otherwise GetDetailedReasoning as lines
  // (template, description, evidence quality, matched signals, confidence
  // factors), no final line feed.
  std::string FormatReasoningVerbose(const ChangeCluster* cluster) const;
};

struct IntentResult {
  IntentCandidate Primary;                  // always set
  std::vector<IntentCandidate> Alternatives;  // best first
  std::vector<std::string> Warnings;
  std::vector<ChangeCluster> Clusters;      // ranked; they share the input signals
};

// How much one signal's category tells: 1 low, 2 medium, 3 high.
using EvidenceQuality = int64_t;
inline constexpr EvidenceQuality EvidenceQualityLow = 1;
inline constexpr EvidenceQuality EvidenceQualityMedium = 2;
inline constexpr EvidenceQuality EvidenceQualityHigh = 3;

EvidenceQuality GetEvidenceQuality(const detect::ChangeSignal& signal);

// The confidence of a template candidate for a cluster: cohesion x base x
// mean signal confidence, raised by strong evidence, lowered for large,
// mixed, incoherent or scattered clusters, clamped to 0..1.
double calculateConfidence(const ChangeCluster& cluster, double baseConfidence);

// Holds a template list and a clusterer; never changed by its operations, so
// one engine can serve concurrent calls.
class Engine {
 public:
  Engine(std::vector<Template> templates, Clusterer clusterer);

  // The intent of the signals. moduleNames name the change set's modules
  // (the first is the default module), filePaths its changed files. Never
  // fails: no signals give "No changes detected" (template "none").
  IntentResult GenerateIntent(const std::vector<SignalRef>& signals, const std::vector<std::string>& moduleNames,
                              const std::vector<std::string>& filePaths) const;
  // The same over signals that the result's clusters then share.
  IntentResult GenerateIntent(std::vector<detect::ChangeSignal> signals, const std::vector<std::string>& moduleNames,
                              const std::vector<std::string>& filePaths) const;

 private:
  std::vector<IntentCandidate> generateCandidates(const ChangeCluster& cluster,
                                                  const std::vector<std::string>& moduleNames) const;

  std::vector<Template> templates_;
  Clusterer clusterer_;
};

// DefaultTemplates and a clusterer with empty mappings.
Engine NewEngine();

// {"text", "confidence", "template", "reasoning"}.
nlohmann::ordered_json ToJSON(const IntentCandidate& c);
// {"primary", "alternatives", "warnings", "clusters"}; the last three are
// left out when empty.
nlohmann::ordered_json ToJSON(const IntentResult& r);

}  // namespace zov::core::intent
