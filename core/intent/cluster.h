// Clustering of the change signals of one change set into groups of related
// changes, ranked best first.
//
//   Clusterer c = NewClusterer();
//   auto clusters = c.ClusterChanges(ShareSignals(ConvertToSignals(changes)), {"core"});
//   clusters[0].ID == "A"; clusters[0].ClusterType == "feature"; clusters[0].Cohesion == 1.0
//
// Files are grouped by the calls and imports of CallGraph and by directory,
// small clusters merge into a cluster of their module, and large incoherent
// ones split by symbol affinity. Results are deterministic: every grouping
// keeps the order in which its keys first appear, and the final ranking is a
// stable sort.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/detect/signal.h"

namespace zov::core::intent {

// Signals are shared, not copied: a cluster keeps the records it refers to alive.
using SignalRef = std::shared_ptr<const detect::ChangeSignal>;

// The signals moved into shared records, in order.
std::vector<SignalRef> ShareSignals(std::vector<detect::ChangeSignal> signals);

// "feature", "bugfix", "refactor", "config", "test", "docs" or "mixed".
using ClusterType = std::string;

// A cluster with more signals than this may be split and always gets sub-intents.
inline constexpr size_t MaxClusterSize = 8;

// One group of related signals.
struct ChangeCluster {
  // One upper-case letter in order of creation; letters repeat after 26
  // clusters, so an ID is not a unique key.
  std::string ID;
  std::vector<SignalRef> Signals;
  std::vector<std::string> Files;    // distinct evidence paths, in order of first appearance
  std::vector<std::string> Modules;  // the one module the cluster belongs to
  std::string PrimaryArea;           // most named symbol, else a file or directory name
  std::string ClusterType;          // a ClusterType value
  double Cohesion = 0;               // 0 to 1
  bool IsMixed = false;              // mixes unrelated kinds of change
  std::vector<std::string> SubIntents;  // e.g. "2 functions added", one per category

  double TotalWeight() const;        // sum of the signals' weights
  double AverageConfidence() const;  // mean signal confidence, 0 without signals
  bool HasCategory(std::string_view category) const;
  size_t CategoryCount(std::string_view category) const;
};

// Clusters signals; the two mappings are empty unless a caller fills them.
struct Clusterer {
  // File path -> paths it depends on (calls or imports).
  std::map<std::string, std::vector<std::string>> CallGraph;
  // File path -> module name.
  std::map<std::string, std::string> Modules;

  // The clusters of the signals, best first (by TotalWeight x Cohesion).
  // Signals without a mapped file belong to moduleNames[0], or "General".
  std::vector<ChangeCluster> ClusterChanges(const std::vector<SignalRef>& signals,
                                            const std::vector<std::string>& moduleNames) const;
};

Clusterer NewClusterer();

// {"id", "signals", "files", "modules", "primaryArea", "clusterType",
//  "cohesion", "isMixed", "subIntents" (left out when empty)}.
nlohmann::ordered_json ToJSON(const ChangeCluster& c);

}  // namespace zov::core::intent
