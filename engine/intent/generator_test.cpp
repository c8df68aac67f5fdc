/*
 * Tests the intent Generator against a graph store that has, in each test, a head Snapshot and a
 * ChangeSet naming it. Helpers hang ChangeType, Module, File and Symbol nodes off the change set
 * through the edges the Generator reads. The plain rules are checked by a table passed straight to
 * GenerateIntent. Other tests go through the render methods, then read the HAS_INTENT edges and
 * Intent nodes back. Malformed payloads, dangling edges, repeats and a trigger that refuses
 * inserts pin down what the reads skip, and show that a failed replacement keeps the old intent.
 */
#include "engine/intent/generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/hex.h"
#include "core/detect/categories.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"
#include "engine/graph/test_util.h"

namespace zov::engine::intent {
namespace {

namespace detect = core::detect;
using nlohmann::json;
using ::testing::ElementsAre;

// One evidence range in path, from 3:0 to 9:1, plus the given symbols.
detect::ChangeType Change(std::string_view category, std::vector<std::string> symbols = {},
                          std::string path = "src/config/config.go") {
  return {std::string(category), {{{path, {3, 0}, {9, 1}}}, std::move(symbols)}};
}

class IntentTest : public graph::testing::GraphTest {
 protected:
  // gen_ binds to db_ from the base fixture, which is constructed before the members. The change
  // set's head holds the snapshot id as hex, the form GetSymbolsForChangeSet decodes.
  IntentTest() : gen_(db_) {
    head_ = graph::InsertNodeDirect(db_, "Snapshot", {{"files", json::array()}, {"n", "head"}});
    cs_ = graph::InsertNodeDirect(db_, "ChangeSet", {{"base", ""}, {"head", BytesToHex(head_)}});
  }
  // Adds a node of the given kind and, with empty context, an edge of the given type from the
  // change set to it.
  void Link(std::string_view type, std::string_view kind, const json& payload) {
    graph::InsertEdgeDirect(db_, cs_, type, graph::InsertNodeDirect(db_, kind, payload), "");
  }
  // The payload is built from the change by detect::GetCategoryPayload.
  void AddChange(const detect::ChangeType& c) { Link("HAS", "ChangeType", detect::GetCategoryPayload(c)); }
  void AddModule(std::string name) { Link("AFFECTS", "Module", {{"name", name}, {"patterns", json::array()}}); }
  std::string AddFile(std::string path) {
    std::string id = graph::InsertNodeDirect(db_, "File", {{"path", path}, {"lang", "go"}, {"digest", "d-" + path}});
    graph::InsertEdgeDirect(db_, cs_, "MODIFIES", id, "");
    return id;
  }
  // A symbol defined in the file within the snapshot at.
  void Define(const std::string& file, std::string fq_name, const std::string& at) {
    std::string id = graph::InsertNodeDirect(db_, "Symbol", {{"fqName", fq_name}, {"kind", "function"}});
    // The edge runs from the symbol to the file, with the snapshot as its context.
    graph::InsertEdgeDirect(db_, id, "DEFINES_IN", file, at);
  }
  size_t IntentEdges() { return graph::GetEdges(db_, cs_, "HAS_INTENT").size(); }

  Generator gen_;
  std::string head_, cs_;
};

TEST_F(IntentTest, FunctionNamesInTheFirstModule) {
  // "abc123" has no name: prefix and is left out of the sentence.
  AddChange(Change(detect::FUNCTION_ADDED, {"name:parseConfig", "name:loadConfig", "abc123"}));
  AddModule("Config");
  EXPECT_EQ(gen_.RenderIntent(cs_, "", false), "Add parseConfig and loadConfig in Config");
}

// Traced cases: a repeated name:a is kept once, so a, b and c read as "a, b and others".
// FILE_DELETED outranks an earlier CONDITION_CHANGED, and of FILE_ADDED and FILE_DELETED the one
// listed first wins. API_SURFACE_CHANGED gives Update, but its symbols are not used as names.
// .bashrc loses all of its text at its only dot. A category with another spelling gives Change and
// no names.
TEST_F(IntentTest, PlainRules) {
  using CT = std::vector<detect::ChangeType>;
  struct Case {
    CT changes;
    std::vector<std::string> modules;
    std::vector<std::string> files;
    std::string want;
  } cases[] = {
      {{Change(detect::FUNCTION_ADDED, {"name:a", "name:b", "name:a"}), Change(detect::FUNCTION_REMOVED, {"name:c"})},
       {"Core", "Other"},
       {},
       "Refactor a, b and others in Core"},
      // "name:" alone names no function
      {{Change(detect::FUNCTION_REMOVED, {"name:a", "name:", "name", "name:a"})}, {}, {}, "Remove a in General"},
      {{Change(detect::CONDITION_CHANGED), Change(detect::FILE_DELETED)},
       {},
       {"src/auth/login.go"},
       "Remove General login"},
      {{Change(detect::FILE_ADDED), Change(detect::FILE_DELETED)}, {}, {}, "Add General codebase"},
      {{Change(detect::CONSTANT_UPDATED), Change(detect::CONDITION_CHANGED)}, {"M"}, {}, "Modify M codebase"},
      {{Change(detect::API_SURFACE_CHANGED, {"name:f"})}, {}, {}, "Update General codebase"},
      {{Change(detect::JSON_ARRAY_CHANGED)}, {}, {"package.json"}, "Modify General package"},
      {{Change(detect::YAML_KEY_REMOVED)}, {}, {"ci/.bashrc"}, "Update General "},
      {{Change(detect::FILE_CONTENT_CHANGED)}, {}, {"Makefile"}, "Update General Makefile"},
      {{Change("SOMETHING_ELSE"), Change("function_added", {"name:x"})}, {}, {}, "Change General codebase"},
      {{}, {}, {"src/auth/a.go", "src/auth/sub/b.go"}, "Change General auth"},
      {{}, {}, {"a.go", "b.go"}, "Change General codebase"},
      {{}, {}, {"src/x/a.go", "lib/x/b.go"}, "Change General codebase"},
      {{}, {}, {"./src/a.go", "src/b.go", "src/c/d.go"}, "Change General src"},
  };
  for (const auto& c : cases) {
    // No symbols are passed, so any area comes from the files.
    EXPECT_EQ(Generator::GenerateIntent(c.changes, c.modules, {}, c.files), c.want);
  }
}

TEST_F(IntentTest, ChangedFileNamesTheArea) {
  // No change types and no modules give the verb Change and the module General, and the single
  // file's base name without its extension is the area.
  AddFile("src/auth/login.go");
  EXPECT_EQ(gen_.RenderIntent(cs_, "", false), "Change General login");
}

TEST_F(IntentTest, RootFilesAreTheCodebase) {
  // Both files are in the root, which names no area, so the area is codebase.
  AddFile("main.go");
  AddFile("util.go");
  AddChange(Change(detect::FILE_CONTENT_CHANGED));
  EXPECT_EQ(gen_.RenderIntent(cs_, "", false), "Update General codebase");
}

TEST_F(IntentTest, SymbolOfTheHeadNamesTheArea) {
  std::string file = AddFile("src/auth/service.go");
  // A second snapshot, whose definition must not count.
  std::string other = graph::InsertNodeDirect(db_, "Snapshot", {{"files", json::array()}, {"n", "other"}});
  Define(file, "auth.Old.Logout", other);
  Define(file, "auth.Service.Login", head_);
  AddChange(Change(detect::CONDITION_CHANGED));
  AddModule("Auth");
  ASSERT_EQ(gen_.GetSymbolsForChangeSet(cs_).size(), 1u) << "only definitions recorded in the head snapshot";
  // A changed condition gives Modify, and the last fqName part of the head's symbol, Login, names
  // the area.
  EXPECT_EQ(gen_.RenderIntent(cs_, "", false), "Modify Auth Login");
}

TEST_F(IntentTest, StoredIntentAndEdits) {
  AddModule("Config");
  AddChange(Change(detect::FUNCTION_ADDED, {"name:parse"}));
  EXPECT_EQ(gen_.RenderIntent(cs_, "", false), "Add parse in Config");
  EXPECT_EQ(IntentEdges(), 1u);

  // With this removal the verb would be Refactor, but the stored sentence is returned until
  // regenerate is set.
  AddChange(Change(detect::FUNCTION_REMOVED, {"name:parse"}));
  EXPECT_EQ(gen_.RenderIntent(cs_, "", false), "Add parse in Config") << "stored sentence, not regenerated";
  EXPECT_EQ(IntentEdges(), 1u);
  EXPECT_EQ(gen_.RenderIntent(cs_, "", true), "Refactor parse in Config");
  EXPECT_EQ(IntentEdges(), 1u);

  EXPECT_EQ(gen_.RenderIntent(cs_, "Split config loading", false), "Split config loading");
  EXPECT_EQ(IntentEdges(), 1u);
  EXPECT_EQ(gen_.RenderIntent(cs_, "", false), "Split config loading");
  EXPECT_EQ(gen_.GetChangeSetIntent(cs_), "Split config loading");

  auto edge = graph::GetEdges(db_, cs_, "HAS_INTENT")[0];
  auto intent = graph::GetNode(db_, edge.Dst);
  EXPECT_EQ(intent->Kind, "Intent");
  EXPECT_EQ(intent->Payload, json({{"text", "Split config loading"}, {"changeSetID", BytesToHex(cs_)}}));
  // Three Intent nodes were written: the first sentence, the regenerated one and the edit; the
  // reads of the stored sentence wrote none.
  EXPECT_EQ(graph::GetNodesByKind(db_, "Intent").size(), 3u) << "replaced intents stay in the store";
}

TEST_F(IntentTest, FailedReplacementKeepsTheOldIntent) {
  gen_.UpdateChangeSetIntent(cs_, "Old sentence");
  // The old edge is deleted before the insert is refused inside the same transaction, so the
  // deletion must not last.
  db_.Exec(
      "CREATE TRIGGER no_intents BEFORE INSERT ON edges WHEN NEW.type = 'HAS_INTENT' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_ANY_THROW(gen_.RenderIntent(cs_, "New sentence", false));
  EXPECT_EQ(gen_.GetChangeSetIntent(cs_), "Old sentence");
  EXPECT_EQ(IntentEdges(), 1u);
}

TEST_F(IntentTest, LenientChangeTypeReading) {
  // No category, so this one is skipped despite its symbols.
  Link("HAS", "ChangeType", {{"evidence", {{"symbols", {"name:lost"}}}}});
  Link("HAS", "ChangeType", json::parse(R"({"category": "FUNCTION_ADDED", "evidence": {
      "fileRanges": [{"path": "a.go", "start": [1, 2, 3], "end": [4.9, 5.2]}, "not a range", {"path": 7}],
      "symbols": ["name:kept", 3, null]}})"));
  // Right payload but wrong kind, so it is skipped.
  Link("HAS", "File", {{"category", "FILE_ADDED"}});
  // Evidence that is not an object still yields a change, with no evidence.
  Link("HAS", "ChangeType", {{"category", "FILE_CONTENT_CHANGED"}, {"evidence", "none"}});

  auto changes = gen_.GetChangeTypesForChangeSet(cs_);
  ASSERT_EQ(changes.size(), 2u);
  auto added = std::find_if(changes.begin(), changes.end(), [](auto& c) { return c.Category == "FUNCTION_ADDED"; });
  ASSERT_NE(added, changes.end());
  ASSERT_EQ(added->Evidence.FileRanges.size(), 2u);
  // [1, 2, 3] is not a pair and gives 0, 0, while 4.9 and 5.2 are cut to 4 and 5. "not a range" is
  // dropped, and {"path": 7} becomes an empty range.
  EXPECT_EQ(added->Evidence.FileRanges[0], (detect::FileRange{"a.go", {0, 0}, {4, 5}}));
  EXPECT_EQ(added->Evidence.FileRanges[1], (detect::FileRange{"", {0, 0}, {0, 0}}));
  EXPECT_THAT(added->Evidence.Symbols, ElementsAre("name:kept"));
}

TEST_F(IntentTest, GraphReadsSkipOtherKindsAndRepeats) {
  std::string a = AddFile("a.go");
  // A second File node with the same path; the path is still listed once.
  graph::InsertEdgeDirect(db_, cs_, "MODIFIES", graph::InsertNodeDirect(db_, "File", {{"path", "a.go"}, {"n", 2}}), "");
  Link("MODIFIES", "Symbol", {{"path", "sym.go"}});
  graph::InsertEdgeDirect(db_, cs_, "MODIFIES", std::string(32, 'x'), "");  // no node behind it
  AddModule("A");
  Link("AFFECTS", "Module", {{"name", "A"}, {"patterns", {"a/**"}}});
  // A non-text name is skipped.
  Link("AFFECTS", "Module", {{"name", 1}});
  EXPECT_THAT(gen_.GetChangedFilesForChangeSet(cs_), ElementsAre("a.go"));
  EXPECT_THAT(gen_.GetModulesForChangeSet(cs_), ElementsAre("A", "A")) << "module names are not de-duplicated";

  Define(a, "x.Y", head_);
  // A second edge to the same file makes the loop visit it twice, yet the symbol counts once.
  graph::InsertEdgeDirect(db_, cs_, "MODIFIES", a, "");
  EXPECT_EQ(gen_.GetSymbolsForChangeSet(cs_).size(), 1u);

  // A change set without a head has no symbols and no intent.
  std::string headless = graph::InsertNodeDirect(db_, "ChangeSet", {{"base", "b"}});
  EXPECT_TRUE(gen_.GetSymbolsForChangeSet(headless).empty());
  EXPECT_EQ(gen_.GetChangeSetIntent(headless), "");
}

TEST_F(IntentTest, ConfidenceFallsBackToThePlainRules) {
  // IMPORT_REMOVED is not in the plain rules' chain, so their verb is Change. With the module App
  // and the file main.go, the fallback reads "Change App main".
  AddChange(Change(detect::IMPORT_REMOVED, {}, "src/app/main.go"));
  AddModule("App");
  AddFile("src/app/main.go");
  auto engine = gen_.GenerateIntentWithConfidence(cs_);
  ASSERT_EQ(engine.Primary.Template, "generic_update") << "no template matches a removed import";
  ASSERT_LT(engine.Primary.Confidence, 0.5);

  // Generic template below 0.5, so the plain sentence becomes the primary at confidence 0.5 and is
  // stored.
  auto r = gen_.RenderIntentWithConfidence(cs_, "", false, 0.5);
  EXPECT_EQ(r.Primary.Template, "legacy");
  EXPECT_EQ(r.Primary.Confidence, 0.5);
  EXPECT_EQ(r.Primary.Text, "Change App main");
  EXPECT_EQ(r.Primary.Reasoning, "Fallback to legacy generation due to low confidence");
  EXPECT_EQ(r.Clusters.size(), engine.Clusters.size()) << "the engine's clusters stay";
  EXPECT_EQ(gen_.GetChangeSetIntent(cs_), "Change App main");

  // Regenerating with a minimum of 0 keeps the engine's sentence and stores it in place of the old
  // one, still behind a single edge.
  auto low = gen_.RenderIntentWithConfidence(cs_, "", true, 0.0);
  EXPECT_EQ(low.Primary.Template, "generic_update") << "no minimum, no fallback";
  EXPECT_EQ(gen_.GetChangeSetIntent(cs_), low.Primary.Text);
  EXPECT_EQ(IntentEdges(), 1u);
}

TEST_F(IntentTest, ConfidencePathEditsAndStoredSentences) {
  AddChange(Change(detect::FUNCTION_ADDED, {"name:parseConfig"}));
  AddModule("Config");
  auto r = gen_.RenderIntentWithConfidence(cs_, "", false, 0.5);
  EXPECT_EQ(r.Primary.Template, "add_single_function");
  EXPECT_EQ(gen_.GetChangeSetIntent(cs_), r.Primary.Text);

  // The second call finds the stored sentence and reports it as cached, with confidence 1.
  auto cached = gen_.RenderIntentWithConfidence(cs_, "", false, 0.5);
  EXPECT_EQ(cached.Primary.Text, r.Primary.Text);
  EXPECT_EQ(cached.Primary.Template, "cached");
  EXPECT_EQ(cached.Primary.Confidence, 1.0);
  EXPECT_EQ(cached.Primary.Reasoning, "Previously saved intent");

  // The edit takes precedence and is stored, so the plain RenderIntent then returns it.
  auto edited = gen_.RenderIntentWithConfidence(cs_, "Teach config to parse", false, 0.5);
  EXPECT_EQ(edited.Primary.Template, "user_provided");
  EXPECT_EQ(edited.Primary.Reasoning, "User-provided intent");
  EXPECT_EQ(gen_.RenderIntent(cs_, "", false), "Teach config to parse");
  EXPECT_EQ(IntentEdges(), 1u);
}

TEST_F(IntentTest, ConfidencePathStoresNoChangesDetected) {
  // With no change types, the engine answers with the template none, and its sentence is stored.
  auto r = gen_.RenderIntentWithConfidence(cs_, "", false, 0.5);
  EXPECT_EQ(r.Primary.Template, "none");
  EXPECT_EQ(gen_.GetChangeSetIntent(cs_), "No changes detected");
}

}  // namespace
}  // namespace zov::engine::intent
