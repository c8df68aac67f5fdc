// Test support: symbols reduced to name, kind and signature, for tables of
// expected extractor output.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/parse/records.h"

namespace zov::core::parse::testing_symbols {

struct Want {
  std::string name, kind, signature;
  bool operator==(const Want&) const = default;
};

inline void PrintTo(const Want& w, std::ostream* os) { *os << "{" << w.name << ", " << w.kind << ", " << w.signature << "}"; }

inline std::vector<Want> Strip(const std::vector<Symbol>& symbols) {
  std::vector<Want> out;
  for (const Symbol& s : symbols) out.push_back({s.Name, s.Kind, s.Signature});
  return out;
}

}  // namespace zov::core::parse::testing_symbols
