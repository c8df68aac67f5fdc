/*
 * Tests the intent engine from end to end, and tests its scoring and reasoning helpers directly.
 * Each test builds its own engine with NewEngine, so no state carries over between tests. Scoring
 * tests skip clustering by building clusters with ClusterOf, where cohesion and the mixed flag are
 * set by hand. Engine tests feed Sig signals through GenerateIntent and check the primary text,
 * template, confidence, alternatives and warnings. The last test runs two real package versions
 * through the detector and checks that two runs give the same JSON.
 */
#include "core/intent/engine.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/detect/detector.h"
#include "core/detect/structured.h"
#include "core/intent/reasoning.h"
#include "core/intent/signals_testing.h"

namespace zov::core::intent {
namespace {

using namespace zov::core::detect;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using intent::fixtures::ClusterOf;
using intent::fixtures::Sig;

// Confidences are products of several factors, so comparing them as four-decimal strings avoids
// mismatches in the last bits.
std::string Fixed4(double d) { return fmt::format("{:.4f}", d); }

// The JSON dump shows that alternatives, warnings and clusters are left out when empty, and that
// the confidence 1.0 is written as "1.0".
TEST(GenerateIntent, NoSignals) {
  IntentResult r = NewEngine().GenerateIntent(std::vector<SignalRef>{}, {"core"}, {});
  EXPECT_EQ(r.Primary.Text, "No changes detected");
  EXPECT_EQ(r.Primary.Confidence, 1.0);
  EXPECT_EQ(r.Primary.Template, "none");
  EXPECT_EQ(r.Primary.Reasoning, "Empty changeset");
  EXPECT_THAT(r.Alternatives, IsEmpty());
  EXPECT_THAT(r.Warnings, IsEmpty());
  EXPECT_THAT(r.Clusters, IsEmpty());
  EXPECT_EQ(ToJSON(r).dump(),
            R"({"primary":{"text":"No changes detected","confidence":1.0,"template":"none","reasoning":"Empty changeset"}})");
}

// add_single_function matches because the FUNCTION_ADDED count is 1 and the FUNCTION_REMOVED count
// is 0. generic_update has no conditions, so it always adds itself as the only alternative here.
TEST(GenerateIntent, SingleAddedFunction) {
  IntentResult r = NewEngine().GenerateIntent(std::vector{Sig(FUNCTION_ADDED, "src/parse.go", {"name:parse"})}, {"core"},
                                              {"src/parse.go"});
  ASSERT_THAT(r.Clusters, SizeIs(1));
  EXPECT_EQ(r.Clusters[0].Cohesion, 1.0);
  EXPECT_EQ(r.Primary.Text, "Add parse in core");
  // Traced: cohesion 1.0 x base 0.92 x signal confidence 0.9 = 0.828, and the plain-signal factor
  // 0.95 gives 0.7866.
  EXPECT_EQ(Fixed4(r.Primary.Confidence), "0.7866");
  EXPECT_EQ(r.Primary.Template, "add_single_function");
  EXPECT_EQ(r.Primary.Reasoning, "Matched add_single_function due to FunctionAdded signal");
  ASSERT_THAT(r.Alternatives, SizeIs(1));
  EXPECT_EQ(r.Alternatives[0].Text, "Update parse in core");
  // The same path with generic_update's base 0.3: 0.3 x 0.9 x 0.95 = 0.2565.
  EXPECT_EQ(Fixed4(r.Alternatives[0].Confidence), "0.2565");
  EXPECT_EQ(r.Alternatives[0].Template, "generic_update");
  EXPECT_THAT(r.Warnings, IsEmpty());
  // 0.7866 is below the 0.8 high threshold, so the label is medium.
  EXPECT_EQ(r.Primary.FormatWithConfidence(), "Add parse in core [medium confidence]");
  DetailedReasoning d = GetDetailedReasoning(r.Primary, r.Clusters[0]);
  EXPECT_THAT(d.MatchedSignals, ElementsAre("FUNCTION_ADDED: name:parse"));
  EXPECT_EQ(d.TemplateDesc, "Detected a single new function being added");
  // Cohesion 1.0 reaches 0.8, which adds the only factor. FUNCTION_ADDED is low-quality evidence,
  // but the mean confidence 0.9 is at least 0.8, so the evidence quality is "medium".
  EXPECT_THAT(d.ConfidenceFactors, ElementsAre("High cluster cohesion"));
  EXPECT_EQ(d.EvidenceQuality, "medium");
}

// Each signal alone in a cluster with cohesion 1.0: a signal without boosting evidence ends at
// 0.95 of the product, while each listed category multiplies it by its own factor instead.
TEST(CalculateConfidence, EvidenceBoosts) {
  // 0.9 x 0.9 before boosts.
  struct {
    const char* name;
    ChangeSignal signal;
    double want;
  } cases[] = {
      {"plain signal", Sig(FUNCTION_ADDED), 0.81 * 0.95},
      {"rename", Sig(FUNCTION_RENAMED), 0.81 * 1.15},
      {"schema", Sig(SCHEMA_FIELD_REMOVED), 0.81 * 1.12},
      {"credential", Sig(CREDENTIAL_CHANGED), 0.81 * 1.1},
      {"dependency", Sig(DEPENDENCY_UPDATED), 0.81 * 1.08},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf({c.signal}), 0.9), c.want) << c.name;
  }
  // Capped at 1 after each step.
  EXPECT_EQ(calculateConfidence(ClusterOf({Sig(FUNCTION_RENAMED, "a.go", {}, 1.0)}), 1.0), 1.0);

  ChangeSignal sig = Sig(FUNCTION_ADDED);
  // An empty SignatureChange adds no boost. Only a nonempty ParamsAdded adds the 1.05 factor, and
  // the 0.95 still applies on top.
  sig.Evidence.Signature = SignatureChange{};
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf({sig}), 0.9), 0.81 * 0.95);  // no parameter added
  sig.Evidence.Signature->ParamsAdded.push_back({"x"});
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf({sig}), 0.9), 0.81 * 1.05 * 0.95);
  // Symbol metadata with the role "unknown" earns nothing. Clearing the role adds the 1.03 factor.
  sig.Evidence.SymbolMeta = SymbolMetadata{"f", "", "unknown"};
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf({sig}), 0.9), 0.81 * 1.05 * 0.95);
  sig.Evidence.SymbolMeta->Role = "";  // an empty role counts
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf({sig}), 0.9), 0.81 * 1.05 * 1.03 * 0.95);
}

// All signals are FUNCTION_ADDED in one file at confidence 1.0 with base 1.0, so each result
// isolates a single penalty.
TEST(CalculateConfidence, NoisePenalties) {
  auto many = [](size_t n) { return std::vector<ChangeSignal>(n, Sig(FUNCTION_ADDED, "a.go", {}, 1.0)); };
  // Five signals take no size penalty. Twelve take 0.72, and twenty take 0.5.
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf(many(5)), 1.0), 0.95);
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf(many(12)), 1.0), 0.95 * 0.72);
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf(many(20)), 1.0), 0.95 * 0.5);
  // The mixed flag alone multiplies by 0.85.
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf(many(1), 1.0, true), 1.0), 0.95 * 0.85);
  // With cohesion 0.4 the product 0.4 x 0.95 is further scaled by 0.7 + 0.3 x 0.8 = 0.94.
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf(many(1), 0.4), 1.0), 0.4 * 0.95 * (0.7 + 0.3 * 0.8));
  std::vector<ChangeSignal> spread;
  for (auto [cat, file] : {std::pair{FUNCTION_ADDED, "a"}, std::pair{CONDITION_CHANGED, "b"},
                           std::pair{CONSTANT_UPDATED, "c"}, std::pair{IMPORT_ADDED, "d"}, std::pair{FILE_ADDED, "e"}}) {
    spread.push_back(Sig(cat, file, {}, 1.0));
  }
  // Five signals in five categories and five files cost only the 0.9 factor.
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf(spread), 1.0), 0.95 * 0.9);  // five categories
  // A sixth signal in a sixth file brings two more factors, 0.96 and 0.92, on top of the 0.9.
  spread.push_back(Sig(FILE_ADDED, "f", {}, 1.0));
  // Six signals, five categories, six files.
  EXPECT_DOUBLE_EQ(calculateConfidence(ClusterOf(spread), 1.0), 0.95 * 0.96 * 0.9 * 0.92);
}

// Both schema templates have priority 82 and base 0.9, so their confidences tie.
// remove_schema_field comes first in the template list and wins the tie.
TEST(GenerateIntent, TiedTemplatesKeepOrderOfTrial) {
  IntentResult r = NewEngine().GenerateIntent(
      std::vector{Sig(SCHEMA_FIELD_ADDED, "db/schema.sql", {"users.name"}),
                  Sig(SCHEMA_FIELD_REMOVED, "db/schema.sql", {"users.email"})},
      {"db"}, {});
  ASSERT_THAT(r.Clusters, SizeIs(1));
  EXPECT_EQ(Fixed4(r.Clusters[0].Cohesion), "0.6300");
  EXPECT_FALSE(r.Clusters[0].IsMixed);
  EXPECT_EQ(r.Primary.Template, "remove_schema_field");
  // The entity and field come from the first schema signal's symbol, users.name, although its
  // category is the add.
  EXPECT_EQ(r.Primary.Text, "Remove name from users");  // the first schema signal names the field
  ASSERT_THAT(r.Alternatives, SizeIs(2));
  EXPECT_EQ(r.Alternatives[0].Template, "add_schema_field");
  EXPECT_EQ(r.Alternatives[0].Confidence, r.Primary.Confidence);
  EXPECT_EQ(r.Alternatives[1].Template, "generic_update");
  EXPECT_THAT(r.Warnings, ElementsAre("Contains schema field removal - may require data migration"));

  // YAML is tried before JSON at equal priority.
  IntentResult cfg = NewEngine().GenerateIntent(
      std::vector{Sig(JSON_VALUE_CHANGED, "a.json", {"k"}), Sig(YAML_VALUE_CHANGED, "a.json", {"k"})}, {}, {});
  EXPECT_EQ(cfg.Primary.Template, "update_yaml_config");
  EXPECT_EQ(cfg.Primary.Text, "Update k in a");
  EXPECT_EQ(cfg.Alternatives.at(0).Template, "update_json_config");
}

// Sub-intents are named for FUNCTION_ADDED and DEPENDENCY_UPDATED but not for CONDITION_CHANGED,
// so only two appear in the summary.
TEST(GenerateIntent, MixedClusterSummary) {
  // Three categories force a mixed cluster with two sub-intents.
  IntentResult r = NewEngine().GenerateIntent(
      std::vector{Sig(FUNCTION_ADDED, "lib/a.go", {"name:load"}), Sig(FUNCTION_ADDED, "lib/a.go", {"name:save"}),
                  Sig(DEPENDENCY_UPDATED, "lib/a.go"), Sig(CONDITION_CHANGED, "lib/a.go")},
      {"core"}, {});
  ASSERT_THAT(r.Clusters, SizeIs(1));
  ASSERT_TRUE(r.Clusters[0].IsMixed);
  EXPECT_EQ(r.Primary.Text, "Mixed changes in core: 2 functions added and 1 dependency change");
  EXPECT_EQ(r.Primary.Template, "mixed_summary");
  EXPECT_EQ(r.Primary.Reasoning, "Summarized mixed changes from sub-intents");
  EXPECT_DOUBLE_EQ(r.Primary.Confidence, 0.65);
  // The best template candidate leads the alternatives.
  ASSERT_FALSE(r.Alternatives.empty());
  EXPECT_EQ(r.Alternatives[0].Template, "add_multiple_functions");
  // The two name: symbols, load and save, are joined by formatFunctionList.
  EXPECT_EQ(r.Alternatives[0].Text, "Add load and save in core");
  EXPECT_THAT(r.Warnings, ElementsAre("Mixed changes detected - intent may not fully capture all changes",
                                      "  - 2 functions added", "  - 1 dependency change"));

  // One sub-intent and a strong specific candidate: the candidate stays.
  IntentResult kept = NewEngine().GenerateIntent(
      std::vector{Sig(FUNCTION_RENAMED, "a.go", {"name:run"}, 1.0, {"x"}), Sig(TIMEOUT_CHANGED, "a.go", {}, 1.0, {"x"})},
      {"core"}, {});
  ASSERT_TRUE(kept.Clusters.at(0).IsMixed);
  EXPECT_THAT(kept.Clusters[0].SubIntents, ElementsAre("1 function renamed"));
  EXPECT_EQ(kept.Primary.Template, "rename_function");
  EXPECT_GE(kept.Primary.Confidence, 0.6);
  std::vector<std::string> alternatives;
  for (const auto& a : kept.Alternatives) alternatives.push_back(a.Template);
  EXPECT_THAT(alternatives, ElementsAre("mixed_summary", "update_timeout", "generic_update"));
  EXPECT_DOUBLE_EQ(kept.Alternatives[0].Confidence, 0.7);  // not boosted by the rename
}

// All four default to a.go, so they form one cluster. Past three sub-intents, the rest are counted
// as "and N more".
TEST(GenerateIntent, SummariesOfManySubIntents) {
  std::vector<ChangeSignal> s = {Sig(FUNCTION_ADDED), Sig(FUNCTION_REMOVED), Sig(FUNCTION_RENAMED),
                                 Sig(FUNCTION_BODY_CHANGED)};
  IntentResult four = NewEngine().GenerateIntent(s, {"core"}, {});
  EXPECT_EQ(four.Primary.Text,
            "Mixed changes in core: 1 function added, 1 function removed, and 1 function renamed and 1 more");
  // With exactly three sub-intents there is no "more" suffix, and the list keeps its comma before
  // "and".
  s.pop_back();
  EXPECT_EQ(NewEngine().GenerateIntent(s, {"core"}, {}).Primary.Text,
            "Mixed changes in core: 1 function added, 1 function removed, and 1 function renamed");
}

// run gives back only the warnings. has counts occurrences, so a warning given twice would show up
// as 2.
TEST(GenerateIntent, Warnings) {
  auto run = [](std::vector<ChangeSignal> s) { return NewEngine().GenerateIntent(std::move(s), {"core"}, {}).Warnings; };
  auto has = [](const std::vector<std::string>& w, std::string_view text) {
    return std::count(w.begin(), w.end(), text);
  };
  const char* large = "Large changeset - consider smaller, focused commits";
  // The large-changeset warning starts at nine signals; eight give none.
  EXPECT_EQ(has(run(std::vector(9, Sig(FUNCTION_ADDED))), large), 1);
  EXPECT_EQ(has(run(std::vector(8, Sig(FUNCTION_ADDED))), large), 0);

  EXPECT_EQ(has(run({Sig(FUNCTION_BODY_CHANGED, "a.go", {}, 0.9, {"breaking"}),
                     Sig(FUNCTION_BODY_CHANGED, "a.go", {}, 0.9, {"breaking"})}),
                "Contains breaking changes"),
            1);

  const char* many = "Many unrelated changes detected - consider splitting into multiple commits";
  // dirs(n) puts two FUNCTION_ADDED signals in each of n directories. Four directories give the
  // many-unrelated warning, three do not.
  auto dirs = [](int n) {
    std::vector<ChangeSignal> s;
    for (int i = 0; i < n; ++i) {
      s.push_back(Sig(FUNCTION_ADDED, "d" + std::to_string(i) + "/a.go"));
      s.push_back(Sig(FUNCTION_ADDED, "d" + std::to_string(i) + "/a.go"));
    }
    return s;
  };
  EXPECT_EQ(has(run(dirs(4)), many), 1);
  EXPECT_EQ(has(run(dirs(3)), many), 0);

  // All of them, in their order. The first cluster (d0) is mixed but has
  // no phrase for its categories, so its template candidate stays primary.
  std::vector<ChangeSignal> all = {Sig(CREDENTIAL_CHANGED, "d0/a.go", {}, 0.2),
                                   Sig(CONDITION_CHANGED, "d0/a.go", {}, 0.2, {"breaking"}),
                                   Sig(CONSTANT_UPDATED, "d0/a.go", {}, 0.2)};
  all.push_back(Sig(CREDENTIAL_CHANGED, "d1/a.go", {}, 0.2));
  all.push_back(Sig(SCHEMA_FIELD_REMOVED, "d1/a.go", {}, 0.2));
  for (int i = 2; i < 4; ++i) {
    all.push_back(Sig(CREDENTIAL_CHANGED, "d" + std::to_string(i) + "/a.go", {}, 0.2));
    all.push_back(Sig(FUNCTION_ADDED, "d" + std::to_string(i) + "/a.go", {}, 0.2));
  }
  IntentResult r = NewEngine().GenerateIntent(all, {"core"}, {});
  ASSERT_THAT(r.Clusters, SizeIs(4));
  EXPECT_EQ(r.Clusters[0].Files.at(0), "d0/a.go");
  EXPECT_THAT(r.Warnings,
              ElementsAre("Low confidence intent - consider reviewing manually", many,
                          "Mixed changes detected - intent may not fully capture all changes", large,
                          "Contains breaking changes", "Contains credential/secret changes - review carefully",
                          "Contains schema field removal - may require data migration"));
}

// The thresholds 0.8 and 0.5 are inclusive. 0.7999 and 0.4999 fall to the lower label.
TEST(IntentCandidate, ConfidenceLabels) {
  struct {
    double confidence;
    const char* want;
  } cases[] = {{1.0, "x [high confidence]"}, {0.8, "x [high confidence]"}, {0.7999, "x [medium confidence]"},
               {0.5, "x [medium confidence]"}, {0.4999, "x [low confidence]"}, {0, "x [low confidence]"}};
  for (const auto& c : cases) {
    EXPECT_EQ((IntentCandidate{"x", c.confidence, "t", ""}).FormatWithConfidence(), c.want) << c.confidence;
  }
}

// A null cluster gives back Reasoning unchanged. modify_function has no entry in the description
// table, so its description falls back to "Template: <id>".
TEST(IntentCandidate, FormatReasoningVerbose) {
  IntentCandidate c{"Modify f in core", 0.5, "modify_function", "Matched modify_function due to x"};
  EXPECT_EQ(c.FormatReasoningVerbose(nullptr), "Matched modify_function due to x");
  // Cohesion 0.6 lies between 0.5 and 0.8, and there are only two signals, so no confidence factor
  // applies and the whole section is left out. The empty first symbol is skipped in favour of
  // name:f.
  ChangeCluster plain = ClusterOf({Sig(FUNCTION_BODY_CHANGED, "a.go", {"", "name:f"}), Sig(CONDITION_CHANGED)}, 0.6);
  EXPECT_EQ(c.FormatReasoningVerbose(&plain),
            "Template: modify_function\n"
            "Description: Template: modify_function\n"
            "Evidence Quality: medium\n"
            "Matched Signals:\n"
            "  - FUNCTION_BODY_CHANGED: name:f\n"
            "  - CONDITION_CHANGED");

  // Seven signals at cohesion 0.4 give the low-cohesion and many-signals factors. MIGRATION_ADDED
  // is the first high-quality signal, which sets the quality to "high".
  std::vector<ChangeSignal> seven(5, Sig(CONSTANT_UPDATED, "a.go", {}, 0.5));
  seven.push_back(Sig(MIGRATION_ADDED, "m.sql", {"001"}, 0.5));
  seven.push_back(Sig(FUNCTION_RENAMED, "m.sql", {}, 0.5));
  ChangeCluster busy = ClusterOf(seven, 0.4);
  IntentCandidate g{"Update x", 0.2, "generic_update", ""};
  EXPECT_EQ(g.FormatReasoningVerbose(&busy).substr(g.FormatReasoningVerbose(&busy).find("Evidence")),
            "Evidence Quality: high\n"
            "Matched Signals:\n"
            "  - CONSTANT_UPDATED\n  - CONSTANT_UPDATED\n  - CONSTANT_UPDATED\n  - CONSTANT_UPDATED\n"
            "  - CONSTANT_UPDATED\n  - MIGRATION_ADDED: 001\n  - FUNCTION_RENAMED\n"
            "Confidence Factors:\n"
            "  - Low cluster cohesion (penalty applied)\n"
            "  - Many signals (penalty applied)\n"
            "  - High-quality evidence (MIGRATION_ADDED)");
  EXPECT_EQ(GetDetailedReasoning(g, busy).TemplateDesc, "Fallback template - no specific pattern matched");
  // Without high-quality evidence, a mean confidence of 0.79 is just below 0.8 and gives "low".
  EXPECT_EQ(GetDetailedReasoning(g, ClusterOf({Sig(FILE_ADDED, "a", {}, 0.79)}, 0.6)).EvidenceQuality, "low");
}

TEST(GetEvidenceQuality, ByCategory) {
  EXPECT_EQ(GetEvidenceQuality(Sig(MIGRATION_ADDED)), EvidenceQualityHigh);
  EXPECT_EQ(GetEvidenceQuality(Sig(API_SURFACE_CHANGED)), EvidenceQualityMedium);
  EXPECT_EQ(GetEvidenceQuality(Sig(FUNCTION_ADDED)), EvidenceQualityLow);
  // An unknown category counts as low evidence.
  EXPECT_EQ(GetEvidenceQuality(Sig("SOMETHING_ELSE")), EvidenceQualityLow);
}

// Two published versions of a real package, fetched by
// core/detect/fetch_testdata.sh into the build tree.
TEST(GenerateIntent, RealPackageVersionsGiveTheSameIntent) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(ZOV_BINARY_DIR) / "testdata" / "npm";
  fs::path a = root / "lodash-4.17.20", b = root / "lodash-4.17.21";
  // The test is skipped, not failed, when the fetched package versions are absent from the build
  // tree.
  if (!fs::exists(a) || !fs::exists(b)) GTEST_SKIP() << "run core/detect/fetch_testdata.sh " << ZOV_BINARY_DIR;
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(b)) {
    // Only .js files present in both versions are compared. The names are sorted so the change
    // order does not depend on the order of the directory listing.
    if (e.path().extension() == ".js" && fs::exists(a / e.path().filename())) names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  std::vector<ChangeType> changes;
  std::vector<std::string> files;
  Detector d = NewDetector(parse::NewParser());
  for (const auto& n : names) {
    std::string x = read(a / n), y = read(b / n);
    // Identical files contribute neither changes nor file paths.
    if (x == y) continue;
    files.push_back(n);
    for (auto& c : d.DetectChanges(n, x, y)) changes.push_back(std::move(c));
  }
  for (auto& c : DetectJSONChanges("package.json", read(a / "package.json"), read(b / "package.json"))) {
    changes.push_back(std::move(c));
  }
  ASSERT_FALSE(changes.empty());
  auto run = [&] {
    return CompactJSON(ToJSON(NewEngine().GenerateIntent(ConvertToSignals(changes), {"lodash"}, files)));
  };
  std::string first = run();
  // Two separate runs over the same changes must serialise identically.
  EXPECT_EQ(first, run());
  IntentResult r = NewEngine().GenerateIntent(ConvertToSignals(changes), {"lodash"}, files);
  EXPECT_FALSE(r.Primary.Text.empty());
  EXPECT_THAT(r.Clusters, ::testing::Not(IsEmpty()));
  RecordProperty("intent", r.Primary.FormatWithConfidence());
}

}  // namespace
}  // namespace zov::core::intent
