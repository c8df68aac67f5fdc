/*
 * Prints a change set's intent sentence. The ID argument is resolved to a change set, then one of
 * two generator calls runs: plain RenderIntent when no extra output is asked for and the threshold
 * is at its 0.5 value, else RenderIntentWithConfidence, whose result holds a primary candidate,
 * alternatives and warnings that the flags pick for printing. Each failure from resolving or
 * rendering is rethrown with a context message.
 */
#include "cli/intent_render.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "cli/dbhelpers.h"
#include "core/base/error.h"
#include "core/graph/graph.h"
#include "engine/intent/generator.h"

namespace zov::cli {

namespace {

void Out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Rounds to whole percent, e.g. 0.874 prints as "87%".
std::string Percent(double confidence) { return fmt::format("{:.0f}%", confidence * 100); }

}  // namespace

void RunIntentRender(Invocation& inv) {
  engine::graph::DB db = openDB();
  std::string cs;
  try {
    cs = resolveID(db, inv.Args()[0], core::graph::KindChangeSet);
  } catch (const std::exception& e) {
    throw Error("resolving changeset ID", e);
  }
  engine::intent::Generator gen(db);
  const std::string edit = inv.String("edit");
  const bool regenerate = inv.Bool("regenerate");
  const bool alternatives = inv.Bool("show-alternatives");
  const bool explain = inv.Bool("explain-intent");
  const double min_confidence = inv.Float("intent-confidence");

  // The plain path needs the threshold to equal 0.5 exactly; any other value, e.g. 0.6, takes the
  // confidence path even with no other flag set.
  if (!alternatives && !explain && min_confidence == 0.5) {
    std::string text;
    try {
      text = gen.RenderIntent(cs, edit, regenerate);
    } catch (const std::exception& e) {
      throw Error("rendering intent", e);
    }
    Out(fmt::format("Intent: {}\n", text));
    return;
  }

  core::intent::IntentResult result;
  try {
    result = gen.RenderIntentWithConfidence(cs, edit, regenerate, min_confidence);
  } catch (const std::exception& e) {
    throw Error("rendering intent", e);
  }
  const auto& primary = result.Primary;
  // An empty primary text prints nothing at all, warnings included.
  if (primary.Text.empty()) return;
  std::string text = fmt::format("Intent: {}\n", primary.Text);
  if (explain) {
    text += fmt::format("  Template: {}\n  Confidence: {}\n", primary.Template, Percent(primary.Confidence));
    if (!primary.Reasoning.empty()) text += fmt::format("  Reasoning: {}\n", primary.Reasoning);
  }
  if (alternatives && !result.Alternatives.empty()) {
    text += "\nAlternatives:\n";
    // At most three alternatives are printed, however many the result holds.
    for (size_t i = 0; i < result.Alternatives.size() && i < 3; ++i)
      text += fmt::format("  - {} ({})\n", result.Alternatives[i].Text, Percent(result.Alternatives[i].Confidence));
  }
  if (!result.Warnings.empty()) {
    text += "\nWarnings:\n";
    for (const auto& w : result.Warnings) text += fmt::format("  - {}\n", w);
  }
  Out(text);
}

}  // namespace zov::cli
