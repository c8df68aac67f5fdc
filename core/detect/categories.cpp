/*
 * Builds the category-to-weight map from AllCategories once, on first call, in a function-local
 * static; every later call returns that same map.
 */
#include "core/detect/categories.h"

namespace zov::core::detect {

const std::map<std::string, double, std::less<>>& SignalWeight() {
  static const std::map<std::string, double, std::less<>> table = [] {
    std::map<std::string, double, std::less<>> m;
    for (const auto& [category, weight] : AllCategories) m.emplace(std::string(category), weight);
    return m;
  }();
  return table;
}

}  // namespace zov::core::detect
