/*
 * Renders a Context as a framed box: a title with the command, then the description, concepts,
 * numbered steps and tips. Each section appears only when it has entries and is followed by a bare
 * "│" line, and a 40-dash rule closes the box.
 */
#include "engine/explain/explain.h"

namespace zov::engine::explain {

void Context::Print(std::ostream& out) const {
  out << "\n";
  out << "╭─ Explain: " << Command << "\n";
  out << "│\n";
  if (!Description.empty()) out << "│  " << Description << "\n│\n";
  if (!Nouns.empty()) {
    out << "│  📦 Concepts used:\n";
    for (const auto& n : Nouns) {
      out << "│     • " << n.Name << ": " << n.Description << "\n";
      if (!n.WhyUsed.empty()) out << "│       → " << n.WhyUsed << "\n";
    }
    out << "│\n";
  }
  if (!Steps.empty()) {
    out << "│  📋 What this command does:\n";
    // Steps are numbered from 1, the index plus one.
    for (size_t i = 0; i < Steps.size(); ++i) out << "│     " << i + 1 << ". " << Steps[i] << "\n";
    out << "│\n";
  }
  if (!Tips.empty()) {
    out << "│  💡 Tips:\n";
    for (const auto& t : Tips) out << "│     " << t << "\n";
    out << "│\n";
  }
  out << "╰";
  for (int i = 0; i < 40; ++i) out << "─";
  out << "\n\n";
}

}  // namespace zov::engine::explain
