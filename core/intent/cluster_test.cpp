/*
 * Exercises Clusterer::ClusterChanges end to end: each test builds signals with the Sig fixture,
 * shares them, clusters them with a fresh or hand-configured Clusterer, and checks the ranked
 * clusters' IDs, files, modules, areas, types, cohesion, mixed flags and sub-intents. The cases
 * pin down several behaviours: grouping by directory and by call graph, single-signal clusters
 * merging only within one module, and large low-cohesion clusters splitting. They also cover
 * letter IDs that wrap after 26 and the stable weight-times-cohesion ranking. The last test checks
 * ChangeCluster's own measures and its JSON form.
 */
#include "core/intent/cluster.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/intent/signals_testing.h"

namespace zov::core::intent {
namespace {

using namespace zov::core::detect;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using intent::fixtures::IDs;
using intent::fixtures::Sig;

// Runs one clustering pass. By default the Clusterer comes from NewClusterer, so CallGraph and
// Modules are empty, and no module names are given, so unmapped signals land in "General".
std::vector<ChangeCluster> Cluster(std::vector<ChangeSignal> signals, std::vector<std::string> modules = {},
                                   const Clusterer& c = NewClusterer()) {
  return c.ClusterChanges(ShareSignals(std::move(signals)), modules);
}

TEST(ClusterChanges, NoneAndOne) {
  EXPECT_THAT(Cluster({}), IsEmpty());
  // A lone signal forms its own cluster with letter A and cohesion 1, and its area comes from the
  // "name:parse" symbol rather than the file name.
  auto one = Cluster({Sig(FUNCTION_ADDED, "src/a.go", {"name:parse"})}, {"core"});
  ASSERT_THAT(one, SizeIs(1));
  EXPECT_EQ(one[0].ID, "A");
  EXPECT_EQ(one[0].Cohesion, 1.0);
  EXPECT_FALSE(one[0].IsMixed);
  EXPECT_THAT(one[0].SubIntents, IsEmpty());
  EXPECT_THAT(one[0].Modules, ElementsAre("core"));
  EXPECT_EQ(one[0].PrimaryArea, "parse");
  // One addition and nothing else classifies as a feature.
  EXPECT_EQ(one[0].ClusterType, "feature");
}

TEST(ClusterChanges, DirectoriesGroupAndSmallClustersMerge) {
  // src/a.go and src/b.go share a directory; lib/c.go alone merges into them.
  auto merged = Cluster({Sig(FUNCTION_BODY_CHANGED, "src/a.go"), Sig(FUNCTION_BODY_CHANGED, "src/b.go"),
                         Sig(FUNCTION_ADDED, "lib/c.go")});
  ASSERT_THAT(merged, SizeIs(1));
  EXPECT_EQ(merged[0].ID, "A");
  // No module mapping and no module names, so the cluster falls back to "General"; the merged file
  // is appended after the receiving cluster's files.
  EXPECT_THAT(merged[0].Modules, ElementsAre("General"));
  EXPECT_THAT(merged[0].Files, ElementsAre("src/a.go", "src/b.go", "lib/c.go"));
  // Area and type stay those of the src group.
  EXPECT_EQ(merged[0].PrimaryArea, "src");
  // The src group holds only body changes, the change-only case that the Classification test shows
  // as bugfix, and the merged-in addition does not reclassify it.
  EXPECT_EQ(merged[0].ClusterType, "bugfix");
  EXPECT_THAT(merged[0].Signals, SizeIs(3));

  auto two = Cluster({Sig(FUNCTION_BODY_CHANGED, "src/a.go"), Sig(FUNCTION_BODY_CHANGED, "src/b.go"),
                      Sig(FUNCTION_ADDED, "lib/c.go"), Sig(FUNCTION_ADDED, "lib/c.go")});
  // With two signals, lib/c.go no longer forms a single-signal cluster, so nothing merges and two
  // directory clusters remain.
  EXPECT_THAT(two, SizeIs(2));
}

TEST(ClusterChanges, SignalWithoutFilesJoinsTopLevelFiles) {
  // Had the range-less signal stood alone, both singles would have merged
  // into the sub group and one cluster resulted.
  auto cs = Cluster({Sig(CONSTANT_UPDATED, ""), Sig(CONSTANT_UPDATED, "x.go"), Sig(CONDITION_CHANGED, "sub/a.go"),
                     Sig(CONDITION_CHANGED, "sub/b.go")});
  // The file-less signal groups with the top-level x.go, giving two clusters of two, and neither
  // is small enough to merge.
  ASSERT_THAT(cs, SizeIs(2));
  for (const auto& c : cs) EXPECT_THAT(c.Signals, SizeIs(2));
}

TEST(ClusterChanges, SingleSignalClustersMergeIntoFirstSharedModule) {
  // p and q each start a one-signal cluster in the shared "General" module; the second merges into
  // the first, which keeps letter A.
  auto pair = Cluster({Sig(CONSTANT_UPDATED, "p/a.go"), Sig(CONSTANT_UPDATED, "q/b.go")});
  ASSERT_THAT(pair, SizeIs(1));
  EXPECT_EQ(pair[0].ID, "A");
  EXPECT_THAT(pair[0].Files, ElementsAre("p/a.go", "q/b.go"));

  // A cluster of two in the module takes both, wherever it stands.
  auto three = Cluster({Sig(CONSTANT_UPDATED, "p/a.go"), Sig(CONSTANT_UPDATED, "q/b.go"),
                        Sig(CONDITION_CHANGED, "r/c.go"), Sig(CONDITION_CHANGED, "r/d.go")});
  ASSERT_THAT(three, SizeIs(1));
  // p, q and r were created as A, B and C; both singles go into C, which keeps its ID and area and
  // lists its own files first.
  EXPECT_EQ(three[0].ID, "C");
  EXPECT_THAT(three[0].Files, ElementsAre("r/c.go", "r/d.go", "p/a.go", "q/b.go"));
  EXPECT_EQ(three[0].PrimaryArea, "r");

  // Different modules never merge.
  Clusterer c = NewClusterer();
  // Mapping the two files to different modules keeps each single-signal cluster apart, each naming
  // its own module.
  c.Modules = {{"p/a.go", "one"}, {"q/b.go", "two"}};
  auto apart = Cluster({Sig(CONSTANT_UPDATED, "p/a.go"), Sig(CONSTANT_UPDATED, "q/b.go")}, {}, c);
  ASSERT_THAT(apart, SizeIs(2));
  std::set<std::string> modules;
  for (const auto& x : apart) modules.insert(x.Modules.at(0));
  // Only membership is compared here, not ranking order.
  EXPECT_THAT(modules, ElementsAre("one", "two"));
}

TEST(ClusterChanges, CallGraphJoinsDirectories) {
  std::vector<ChangeSignal> s = {Sig(CONDITION_CHANGED, "a/x.go"), Sig(CONDITION_CHANGED, "a/x.go"),
                                 Sig(CONDITION_CHANGED, "b/y.go"), Sig(CONDITION_CHANGED, "b/y.go")};
  // Without a call graph the two directories stay separate clusters of two.
  EXPECT_THAT(Cluster(s), SizeIs(2));
  Clusterer c = NewClusterer();
  // Only the a/x.go -> b/y.go edge links changed files; edges to or from paths outside the change
  // set add nothing to the cluster.
  c.CallGraph = {{"a/x.go", {"b/y.go", "elsewhere.go"}}, {"unrelated.go", {"a/x.go"}}};
  auto joined = Cluster(s, {}, c);
  ASSERT_THAT(joined, SizeIs(1));
  EXPECT_THAT(joined[0].Files, ElementsAre("a/x.go", "b/y.go"));
}

// Nine signals in three files of one directory, three categories (one per
// file), all tagged alike: cohesion 0.1 + 0.1 + 0.2 + 0.2 x confidence.
std::vector<ChangeSignal> NineSignals(double confidence) {
  std::vector<ChangeSignal> out;
  for (auto [cat, file] : {std::pair{CONDITION_CHANGED, "svc/a.go"}, std::pair{CONSTANT_UPDATED, "svc/b.go"},
                           std::pair{FUNCTION_BODY_CHANGED, "svc/c.go"}}) {
    // Three identical signals per file, each with the given confidence and the "perf" tag.
    for (int i = 0; i < 3; ++i) out.push_back(Sig(cat, file, {}, confidence, {"perf"}));
  }
  return out;
}

TEST(ClusterChanges, LargeIncoherentClustersSplitByAffinity) {
  // Confidence 0.25 gives cohesion 0.1 + 0.1 + 0.2 + 0.05 = 0.45, and nine signals exceed
  // MaxClusterSize, so the cluster splits into three clusters of three.
  auto split = Cluster(NineSignals(0.25));  // cohesion 0.45
  ASSERT_THAT(split, SizeIs(3));
  // New identifiers in group order, ranked by weight: body changes, conditions, constants.
  EXPECT_THAT(IDs(split), ElementsAre("D", "B", "C"));
  for (const auto& c : split) {
    EXPECT_THAT(c.Signals, SizeIs(3));
    EXPECT_THAT(c.Files, SizeIs(1));
    // Each part has one file and one category, which lifts its cohesion to 0.85.
    EXPECT_DOUBLE_EQ(c.Cohesion, 0.85);
    EXPECT_FALSE(c.IsMixed);
  }

  // At confidence 0.5 cohesion reaches 0.5 and the nine-signal cluster stays whole, so 0.45 splits
  // and 0.5 does not.
  auto whole = Cluster(NineSignals(0.5));  // cohesion 0.5
  ASSERT_THAT(whole, SizeIs(1));
  EXPECT_EQ(whole[0].ID, "A");
  EXPECT_DOUBLE_EQ(whole[0].Cohesion, 0.5);
  EXPECT_TRUE(whole[0].IsMixed);  // three categories
  // Only the body-change category yields a phrase; the condition and constant categories add none.
  EXPECT_THAT(whole[0].SubIntents, ElementsAre("3 functions modified"));

  // Eight coherent signals: never split, and no sub-intents unless mixed.
  std::vector<ChangeSignal> eight(8, Sig(FUNCTION_ADDED, "svc/a.go"));
  auto kept = Cluster(eight);
  ASSERT_THAT(kept, SizeIs(1));
  EXPECT_FALSE(kept[0].IsMixed);
  EXPECT_THAT(kept[0].SubIntents, IsEmpty());
  std::vector<ChangeSignal> nine(9, Sig(FUNCTION_ADDED, "svc/a.go"));
  // Nine unmixed signals exceed MaxClusterSize and so still get a sub-intent.
  EXPECT_THAT(Cluster(nine)[0].SubIntents, ElementsAre("9 functions added"));
}

TEST(ClusterChanges, IdentifiersRepeatAfterTwentySix) {
  // Twenty-seven directories with two signals each: no cluster is a single, so none merge and each
  // directory becomes its own cluster.
  std::vector<ChangeSignal> s;
  for (int i = 0; i < 27; ++i) {
    std::string dir = "d" + std::to_string(i) + "/x.go";
    s.push_back(Sig(CONSTANT_UPDATED, dir));
    s.push_back(Sig(CONSTANT_UPDATED, dir));
  }
  auto cs = Cluster(s);
  ASSERT_THAT(cs, SizeIs(27));
  std::multiset<std::string> ids;
  for (const auto& c : cs) ids.insert(c.ID);
  // The 27th cluster wraps back to A, so A appears twice and every one of the 26 letters appears.
  EXPECT_EQ(ids.count("A"), 2u);
  EXPECT_EQ(ids.count("Z"), 1u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 26u);
  // Equal scores keep their order of creation.
  EXPECT_EQ(cs[0].ID, "A");
  // All clusters score alike, so the stable ranking leaves the wrapped A from d26 last.
  EXPECT_EQ(cs[26].ID, "A");
  EXPECT_EQ(cs[26].Files[0], "d26/x.go");
}

TEST(ClusterChanges, RankedByWeightTimesCohesion) {
  // The second directory weighs more (API changes) and comes first.
  auto cs = Cluster({Sig(CONSTANT_UPDATED, "a/x.go"), Sig(CONSTANT_UPDATED, "a/x.go"),
                     Sig(API_SURFACE_CHANGED, "b/y.go"), Sig(API_SURFACE_CHANGED, "b/y.go")});
  ASSERT_THAT(cs, SizeIs(2));
  EXPECT_THAT(IDs(cs), ElementsAre("B", "A"));
}

TEST(ClusterChanges, Cohesion) {
  auto three = Cluster({Sig(FUNCTION_ADDED, "a.go"), Sig(FUNCTION_ADDED, "a.go"), Sig(FUNCTION_ADDED, "a.go")});
  EXPECT_DOUBLE_EQ(three[0].Cohesion, 0.78);
  // No files at all: the file term is full.
  auto none = Cluster({Sig(FUNCTION_ADDED, "", {}, 1.0), Sig(FUNCTION_ADDED, "", {}, 1.0)});
  EXPECT_DOUBLE_EQ(none[0].Cohesion, 0.8);
  // Two files halve the file term; one shared tag of two signals counts 0.1.
  auto tagged = Cluster({Sig(FUNCTION_ADDED, "a.go", {}, 1.0, {"api"}), Sig(FUNCTION_REMOVED, "b.go", {}, 1.0)});
  EXPECT_DOUBLE_EQ(tagged[0].Cohesion, 0.15 + 0.15 + 0.1 + 0.2);
}

TEST(ClusterChanges, ForcedMixed) {
  struct {
    const char* name;
    std::vector<std::string_view> categories;
    bool mixed;
  } cases[] = {
      {"config with code", {TIMEOUT_CHANGED, FUNCTION_BODY_CHANGED}, true},
      {"config with schema", {YAML_KEY_ADDED, MIGRATION_ADDED}, true},
      {"config with dependency", {JSON_VALUE_CHANGED, DEPENDENCY_UPDATED}, true},
      {"config alone", {TIMEOUT_CHANGED, LIMIT_CHANGED}, false},
      {"code alone", {FUNCTION_ADDED, FUNCTION_BODY_CHANGED}, false},
      {"array change is code", {JSON_ARRAY_CHANGED, JSON_VALUE_CHANGED}, true},
      {"three categories", {FUNCTION_ADDED, FUNCTION_REMOVED, CONDITION_CHANGED}, true},
  };
  // Each case puts its categories on separate signals in one file; since cohesion must stay at
  // least 0.5, the expected IsMixed values come from the category mix itself.
  for (const auto& c : cases) {
    std::vector<ChangeSignal> s;
    for (auto cat : c.categories) s.push_back(Sig(cat, "a.go"));
    auto cs = Cluster(s);
    ASSERT_THAT(cs, SizeIs(1)) << c.name;
    EXPECT_GE(cs[0].Cohesion, 0.5) << c.name;
    EXPECT_EQ(cs[0].IsMixed, c.mixed) << c.name;
  }
}

TEST(ClusterChanges, Classification) {
  struct {
    const char* name;
    std::vector<ChangeSignal> signals;
    std::string type;
  } cases[] = {
      {"test tag", {Sig(FUNCTION_BODY_CHANGED, "a.go", {}, 0.9, {"test"})}, "test"},
      {"test tag with an addition", {Sig(FUNCTION_ADDED, "a.go", {}, 0.9, {"test"})}, "feature"},
      {"docs", {Sig(FILE_CONTENT_CHANGED, "README.md")}, "docs"},
      {"docs suffix is case-sensitive", {Sig(FILE_CONTENT_CHANGED, "README.MD")}, "mixed"},
      {"config tag", {Sig(ENDPOINT_CHANGED, "a.go", {}, 0.9, {"config"})}, "config"},
      {"add and remove", {Sig(IMPORT_ADDED, "a.go"), Sig(FILE_DELETED, "a.go")}, "refactor"},
      {"add only", {Sig(DEPENDENCY_ADDED, "a.go")}, "feature"},
      {"add with change", {Sig(FUNCTION_ADDED, "a.go"), Sig(CONSTANT_UPDATED, "a.go")}, "mixed"},
      {"change only", {Sig(FUNCTION_RENAMED, "a.go")}, "bugfix"},
      {"no flag", {Sig(API_SURFACE_CHANGED, "a.go")}, "mixed"},
  };
  // The cases show precedence: an addition beats the test tag, docs need an exact ".md" suffix,
  // additions with removals are a refactor, additions with other changes are mixed, and a category
  // with no add, remove or change flag falls to mixed.
  for (auto& c : cases) {
    auto cs = Cluster(c.signals);
    ASSERT_THAT(cs, SizeIs(1)) << c.name;
    EXPECT_EQ(cs[0].ClusterType, c.type) << c.name;
  }
}

TEST(ClusterChanges, PrimaryArea) {
  struct {
    const char* name;
    std::vector<ChangeSignal> signals;
    std::string area;
  } cases[] = {
      {"one file", {Sig(CONSTANT_UPDATED, "cmd/tool/server.go")}, "server"},
      {"no extension", {Sig(CONSTANT_UPDATED, "README")}, "README"},
      {"dot file", {Sig(CONSTANT_UPDATED, ".env")}, ""},
      {"no files", {Sig(CONSTANT_UPDATED, "")}, "codebase"},
      {"common directory", {Sig(CONSTANT_UPDATED, "src/api/a.go"), Sig(CONSTANT_UPDATED, "src/api/b.go")}, "api"},
      {"top-level files", {Sig(CONSTANT_UPDATED, "a.go"), Sig(CONSTANT_UPDATED, "b.go")}, "codebase"},
      {"most named symbol, first among equals",
       {Sig(FUNCTION_ADDED, "a.go", {"name:load", "name:save"}), Sig(FUNCTION_ADDED, "a.go", {"name:save", "name:load"}),
        Sig(FUNCTION_ADDED, "a.go", {"name:save"})},
       "save"},
      {"tie goes to the first seen",
       {Sig(FUNCTION_ADDED, "a.go", {"name:load"}), Sig(FUNCTION_ADDED, "a.go", {"name:save"})},
       "load"},
      {"empty name falls back to the file", {Sig(FUNCTION_ADDED, "x/run.go", {"name:", "abc123"})}, "run"},
  };
  // Areas prefer the most named symbol (first seen on ties), then a lone file's stem, then the
  // last common directory, else "codebase"; a dot file has an empty stem, and an empty "name:"
  // entry or one without that prefix is ignored.
  for (auto& c : cases) {
    auto cs = Cluster(c.signals);
    ASSERT_THAT(cs, SizeIs(1)) << c.name;
    EXPECT_EQ(cs[0].PrimaryArea, c.area) << c.name;
  }
}

TEST(ClusterChanges, SubIntentsPerCategory) {
  auto cs = Cluster({Sig(FUNCTION_ADDED, "a.go"), Sig(DEPENDENCY_UPDATED, "a.go"), Sig(FUNCTION_ADDED, "a.go"),
                     Sig(CONDITION_CHANGED, "a.go"), Sig(DEPENDENCY_ADDED, "a.go")});
  ASSERT_THAT(cs, SizeIs(1));
  EXPECT_TRUE(cs[0].IsMixed);
  // Phrases follow the first appearance of categories; the two dependency categories each give an
  // identical phrase, and CONDITION_CHANGED gives none.
  EXPECT_THAT(cs[0].SubIntents, ElementsAre("2 functions added", "1 dependency change", "1 dependency change"));
}

TEST(ChangeCluster, Measures) {
  auto c = intent::fixtures::ClusterOf({Sig(FUNCTION_ADDED, "a.go", {}, 0.5), Sig(FUNCTION_ADDED, "a.go", {}, 1.0),
                                       Sig(CONSTANT_UPDATED, "a.go", {}, 0.9)});
  // ClusterOf builds a cluster straight from the signals; the weights show FUNCTION_ADDED counting
  // 0.8 and CONSTANT_UPDATED 0.4, and the mean confidence is (0.5 + 1.0 + 0.9) / 3 = 0.8.
  EXPECT_DOUBLE_EQ(c.TotalWeight(), 0.8 + 0.8 + 0.4);
  EXPECT_DOUBLE_EQ(c.AverageConfidence(), 0.8);
  EXPECT_EQ(c.CategoryCount(FUNCTION_ADDED), 2u);
  EXPECT_TRUE(c.HasCategory(CONSTANT_UPDATED));
  EXPECT_FALSE(c.HasCategory(FILE_ADDED));
  // A default cluster has no signals, so both measures return 0 instead of dividing by zero.
  ChangeCluster empty;
  EXPECT_EQ(empty.TotalWeight(), 0);
  EXPECT_EQ(empty.AverageConfidence(), 0);
  // Empty sub-intents are left out of the JSON, and ordered_json keeps "id" as the first key.
  auto j = ToJSON(c);
  EXPECT_FALSE(j.contains("subIntents"));
  EXPECT_EQ(j["signals"].size(), 3u);
  EXPECT_EQ(j.begin().key(), "id");
}

}  // namespace
}  // namespace zov::core::intent
