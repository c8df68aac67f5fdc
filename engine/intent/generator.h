// The intent of a change set: one short sentence that says what the change
// does ("Add parseConfig in Config"), written from what the graph holds
// about the change set (its change types, affected modules, modified files
// and the symbols the head snapshot defines in them), stored as an Intent
// node behind the change set's single HAS_INTENT edge, and replaceable by
// the user. Two ways of writing: the plain verb-and-area rules, and the
// core's template engine with confidence scores, which falls back to the
// plain rules when it has nothing better than its generic sentence.
//
//   Generator gen(db);
//   gen.RenderIntent(cs_id, "", false);           // stored sentence, else a new one
//   gen.RenderIntent(cs_id, "Fix login", false);  // the user's sentence wins
//   gen.RenderIntentWithConfidence(cs_id, "", true, 0.5).Primary.Confidence
//
// Graph failures reach the caller as the graph store reported them; missing
// nodes behind edges, nodes of other kinds and payload values of other types
// are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/detect/change.h"
#include "core/graph/graph.h"
#include "core/intent/engine.h"
#include "engine/graph/db.h"

namespace zov::engine::intent {

class Generator {
 public:
  // The engine has the core's default templates and an empty clusterer.
  explicit Generator(graph::DB& db);

  // A non-empty edit is stored and returned. Otherwise, unless regenerate
  // is set, the stored sentence when there is one; else a sentence by the
  // plain rules (GenerateIntent), stored and returned.
  std::string RenderIntent(std::string_view changeset_id, std::string_view edit, bool regenerate);

  // As RenderIntent, with the engine's candidates: an edit gives template
  // "user_provided", a stored sentence "cached" (both confidence 1, the
  // stored one not written again). A generated result whose primary is the
  // engine's "generic_update" below min_confidence gets the plain-rules
  // sentence as its primary instead (template "legacy", confidence
  // min_confidence). The primary's text is stored.
  core::intent::IntentResult RenderIntentWithConfidence(std::string_view changeset_id, std::string_view edit,
                                                        bool regenerate, double min_confidence);

  // The engine's result over the change types (as weighted signals), the
  // modules and the changed files of the change set.
  core::intent::IntentResult GenerateIntentWithConfidence(std::string_view changeset_id);

  // The plain rules: a verb from the categories, the first module (General
  // when none) and either the changed functions or the changed area:
  // "Add parse and load in Config", "Update General auth".
  static std::string GenerateIntent(const std::vector<core::detect::ChangeType>& changes,
                                    const std::vector<std::string>& modules,
                                    const std::vector<core::graph::Node>& symbols,
                                    const std::vector<std::string>& files);

  // Points the change set's one HAS_INTENT edge at the Intent node of the
  // sentence ({text, changeSetID}), in one transaction; earlier Intent nodes
  // stay in the store.
  void UpdateChangeSetIntent(std::string_view changeset_id, std::string_view sentence);
  // The stored sentence, or the empty text.
  std::string GetChangeSetIntent(std::string_view changeset_id);

  // Targets of HAS that are ChangeType nodes, read leniently: a payload
  // without a text category is skipped.
  std::vector<core::detect::ChangeType> GetChangeTypesForChangeSet(std::string_view changeset_id);
  // Names of the Module targets of AFFECTS, duplicates kept.
  std::vector<std::string> GetModulesForChangeSet(std::string_view changeset_id);
  // Paths of the File targets of MODIFIES, each once.
  std::vector<std::string> GetChangedFilesForChangeSet(std::string_view changeset_id);
  // Symbols defined (DEFINES_IN in the head snapshot) in the modified files,
  // each once; empty when the change set names no head.
  std::vector<core::graph::Node> GetSymbolsForChangeSet(std::string_view changeset_id);

 private:
  // The plain rules over what the graph holds; read failures give empty lists.
  std::string legacyGenerateIntent(std::string_view changeset_id);

  graph::DB& db_;
  core::intent::Engine engine_;
};

}  // namespace zov::engine::intent
