// Signal builders shared by the intent tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/detect/categories.h"
#include "core/detect/signal.h"
#include "core/intent/cluster.h"

namespace zov::core::intent::fixtures {

// A signal of the category in path ("" for none) with the given evidence
// symbols, confidence and tags; its weight is the category's default.
inline detect::ChangeSignal Sig(std::string_view category, std::string path = "a.go",
                                std::vector<std::string> symbols = {}, double confidence = 0.9,
                                std::vector<std::string> tags = {}) {
  detect::ChangeSignal s;
  s.Category = std::string(category);
  if (!path.empty()) s.Evidence.FileRanges.push_back({std::move(path), {0, 0}, {0, 0}});
  s.Evidence.Symbols = std::move(symbols);
  s.Confidence = confidence;
  s.Tags = std::move(tags);
  auto w = detect::SignalWeight().find(s.Category);
  s.Weight = w == detect::SignalWeight().end() ? 0.1 : w->second;
  return s;
}

// A cluster over the signals as ClusterChanges would fill it, but with the
// cohesion and flags given, for tests of the scoring alone.
inline ChangeCluster ClusterOf(std::vector<detect::ChangeSignal> signals, double cohesion = 1.0, bool mixed = false,
                               std::vector<std::string> modules = {"core"}) {
  ChangeCluster c;
  c.ID = "A";
  c.Signals = ShareSignals(std::move(signals));
  for (const auto& s : c.Signals) {
    for (const auto& r : s->Evidence.FileRanges) {
      if (std::find(c.Files.begin(), c.Files.end(), r.Path) == c.Files.end()) c.Files.push_back(r.Path);
    }
  }
  c.Modules = std::move(modules);
  c.PrimaryArea = "codebase";
  c.ClusterType = "mixed";
  c.Cohesion = cohesion;
  c.IsMixed = mixed;
  return c;
}

inline std::vector<std::string> IDs(const std::vector<ChangeCluster>& clusters) {
  std::vector<std::string> out;
  for (const auto& c : clusters) out.push_back(c.ID);
  return out;
}

}  // namespace zov::core::intent::fixtures
