/*
 * Classifies how far the graph's drift from git could concern a query answer, and reports it after
 * the answer is printed. The gate here always yields no classification. annotateStaleness prints
 * stalenessLine on stderr for any class other than "fresh" and may end the run with status 75.
 * stalenessLine builds the text, using countNoun for plural forms.
 */
#include "cli/staleness.h"

#include <cstdio>

#include <fmt/format.h>

#include "cli/app.h"
#include "cli/config/config.h"
#include "core/base/error.h"

namespace zov::cli {

std::optional<Staleness> queryStalenessGate(engine::graph::DB&, const std::vector<std::string>&) {
  // This build computes no drift report of the graph against git (nor the
  // drift manifest that intersects it with an answer), and an answer without
  // a report goes unclassified.
  return std::nullopt;
}

void annotateStaleness(const std::optional<Staleness>& staleness, const Invocation& inv) {
  if (!staleness || staleness->Class == "fresh") return;
  if (!inv.Bool("quiet")) {
    // Flushing stdout before writing to stderr keeps this line after the answer when both streams
    // go to the same terminal.
    std::fflush(stdout);
    std::string line = stalenessLine(*staleness) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (staleness->Class != "stale-suspect") return;
  bool strict = inv.Bool("strict");
  // An explicit --strict, or --strict=false, overrides the config. Otherwise config.yaml decides,
  // and a config that fails to load counts as not strict.
  if (!inv.Changed("strict")) {
    try {
      strict = config::Load(zovDir).Staleness.Strict;
    } catch (const std::exception&) {
      strict = false;
    }
  }
  if (strict) throw ExitStatus{75};
}

std::string countNoun(int64_t n, std::string_view noun) {
  return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

std::string stalenessLine(const Staleness& s) {
  if (s.Class == "stale-valid")
    return fmt::format("staleness: stale-valid — {}, none intersect this query", countNoun(s.Drift, "unprocessed commit"));
  if (s.Class == "stale-suspect") {
    std::string shas;
    for (const CommitHit& hit : s.Intersecting) {
      if (!shas.empty()) shas += ", ";
      // Each SHA is cut to its first 12 characters, and the SHAs are joined with ", ".
      shas += hit.SHA.substr(0, 12);
    }
    int64_t n = static_cast<int64_t>(s.Intersecting.size());
    return fmt::format("staleness: stale-suspect — {} {} this query ({}); run 'zov capture' to catch up",
                       countNoun(n, "unprocessed commit"), n == 1 ? "intersects" : "intersect", shas);
  }
  // Classes with no line of their own, such as "stale-refused", print only their raw class name.
  return "staleness: " + s.Class;
}

}  // namespace zov::cli
