/*
 * Exercises the module-rule Matcher inside a fresh temporary directory per test. It covers loading
 * a missing file, match order, replacing and removing rules together with their compiled globs,
 * and the identity of module payloads. It also covers YAML save/load round trips, including names
 * and globs that need quoting, and the error prefixes raised for files that cannot be read or
 * parsed. Input files are planted with WriteFileAtomic; LoadRulesOrEmpty and SaveRules are the
 * calls under test that touch disk.
 */
#include "core/modulematch/modulematch.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/cas/cas.h"
#include "core/testutil/tempdir.h"

namespace zov::core::modulematch {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class ModulesTest : public ::testing::Test {
 protected:
  // Only joins rel onto the temporary directory; nothing is created, so a path can name
  // directories that do not exist yet.
  std::string Path(const std::string& rel) { return (dir_ / rel).string(); }
  testutil::TempDir tmp_{"zov-modules"};
  // Must stay declared after tmp_: members initialise in declaration order, and reading
  // tmp_.path() before tmp_ is constructed would be undefined.
  fs::path dir_ = tmp_.path();
};

TEST_F(ModulesTest, NoFileGivesNoRules) {
  // Neither the file nor its rules directory exists, and the load still succeeds, with no rules
  // rather than an error.
  Matcher m = LoadRulesOrEmpty(Path("rules/modules.yaml"));
  EXPECT_TRUE(m.GetAllModules().empty());
  EXPECT_TRUE(m.MatchPath("src/main.go").empty());
}

TEST_F(ModulesTest, MatchingInRuleOrder) {
  Matcher m = NewMatcher({{"api", {"src/api/**", "api/**"}}, {"go", {"**/*.go"}}, {"docs", {"docs/**"}}});
  EXPECT_EQ(m.MatchPath("src/api/users/list.go"), (Names{"api", "go"}));
  EXPECT_EQ(m.MatchPath("src/apis/x.go"), (Names{"go"}));
  EXPECT_EQ(m.MatchPath("README.md"), Names{});
  auto by_module = m.MatchPaths({"api/a.go", "docs/x.md", "api/a.go"});
  EXPECT_EQ(by_module.size(), 3u);
  // The duplicated input path is kept twice, in input order.
  EXPECT_EQ(by_module["api"], (Names{"api/a.go", "api/a.go"}));
  EXPECT_EQ(by_module["docs"], (Names{"docs/x.md"}));

  // Two rules of one name both matching give the name twice.
  Matcher dup = NewMatcher({{"x", {"*.go"}}, {"x", {"a.*"}}});
  EXPECT_EQ(dup.MatchPath("a.go"), (Names{"x", "x"}));
}

TEST_F(ModulesTest, AddRemoveAndPayload) {
  Matcher m = NewMatcher({{"a", {"a/**"}}, {"b", {"b/**"}}, {"c", {}}});
  // "a" already exists, so its globs are replaced at index 0 rather than a second "a" being
  // appended; "d" is new and lands at index 3.
  m.AddModule("a", {"lib/a/**"});
  m.AddModule("d", {"d/**"});
  ASSERT_EQ(m.GetAllModules().size(), 4u);
  EXPECT_EQ(m.GetAllModules()[0].Name, "a");
  EXPECT_EQ(m.GetAllModules()[0].Paths, Names{"lib/a/**"});
  EXPECT_EQ(m.GetAllModules()[3].Name, "d");
  EXPECT_EQ(m.MatchPath("lib/a/x"), Names{"a"});
  EXPECT_EQ(m.MatchPath("a/x"), Names{});

  EXPECT_FALSE(m.RemoveModule("zz"));
  EXPECT_EQ(m.GetAllModules().size(), 4u);
  EXPECT_TRUE(m.RemoveModule("b"));
  EXPECT_EQ(m.GetAllModules()[1].Name, "c");
  // "d" moved from index 3 to 2, and its globs still match, so the compiled patterns stay parallel
  // to the rules after a removal.
  EXPECT_EQ(m.MatchPath("d/y"), Names{"d"});  // compiled globs moved up with their rules

  auto payload = m.GetModulePayload("c");
  ASSERT_TRUE(payload);
  // A rule with no globs still has a payload, with an empty "patterns" array rather than a missing
  // key.
  EXPECT_EQ(cas::CanonicalJSON(*payload), R"({"name":"c","patterns":[]})");
  EXPECT_FALSE(m.GetModulePayload("b"));
  EXPECT_EQ(m.GetModule("zz"), nullptr);
  // Same name and globs give the same Module node.
  EXPECT_EQ(cas::NodeID("Module", *m.GetModulePayload("d")),
            cas::NodeID("Module", nlohmann::json{{"patterns", {"d/**"}}, {"name", "d"}}));
}

TEST_F(ModulesTest, SaveLoadRoundTrip) {
  std::string path = Path("data/rules/modules.yaml");
  Matcher m = LoadRulesOrEmpty(path);
  m.AddModule("api", {"src/api/**", "api/**"});
  // Each glob starts with or contains characters that YAML would otherwise read as a mapping, flow
  // sequence, comment, list item or quoted scalar, and the name contains a colon-space, so
  // SaveRules has to quote them for the load below to return them unchanged.
  m.AddModule("odd: name", {"{a,b}/*.go", "#not-a-comment", "- dash", "'quoted'"});
  m.AddModule("web", {"web/**"});
  EXPECT_TRUE(m.RemoveModule("web"));
  m.SaveRules(path);  // creates data/rules

  Matcher back = LoadRulesOrEmpty(path);
  ASSERT_EQ(back.GetAllModules().size(), 2u);
  EXPECT_EQ(back.GetAllModules()[0].Name, "api");
  EXPECT_EQ(back.GetAllModules()[0].Paths, (Names{"src/api/**", "api/**"}));
  EXPECT_EQ(back.GetAllModules()[1].Name, "odd: name");
  EXPECT_EQ(back.GetAllModules()[1].Paths, m.GetAllModules()[1].Paths);

  // Removing the last rule writes a file that loads back as no rules.
  back.RemoveModule("api");
  back.RemoveModule("odd: name");
  back.SaveRules(path);
  // A file written from zero rules must still parse, and it loads as no rules.
  EXPECT_TRUE(LoadRulesOrEmpty(path).GetAllModules().empty());

  // Any path, not only one ending in /modules.yaml, gets its directory made.
  m.SaveRules(Path("elsewhere/deep/zov.modules.yaml"));
  EXPECT_EQ(LoadRulesOrEmpty(Path("elsewhere/deep/zov.modules.yaml")).GetAllModules().size(), 2u);
}

// Each text is written over the same file in turn. A null error means it must load with that many
// rules; otherwise loading must throw with that message prefix.
TEST_F(ModulesTest, LoadingHandWrittenFiles) {
  struct Case {
    const char* text;
    size_t rules;       // when it loads
    const char* error;  // when it does not
  } cases[] = {
      {"", 0, nullptr},
      {"other: 1\n", 0, nullptr},
      {"modules:\n  - name: a\n    paths: [x/**]\n    owner: me\n", 1, nullptr},
      {"modules:\n- name: a\n  paths:\n  - x/**\n- name: b\n", 2, nullptr},
      {"modules:\n  - name: a\n    paths: src/**\n", 0, "parsing modules file: \"paths\" of module \"a\" is not a list"},
      {"modules: nope\n", 0, "parsing modules file: \"modules\" is not a list"},
      {"modules: [\n", 0, "parsing modules file: "},
  };
  std::string path = Path("modules.yaml");
  for (const auto& c : cases) {
    // Overwrites the previous case's file, so the cases do not depend on each other.
    WriteFileAtomic(path, c.text);
    if (!c.error) {
      EXPECT_EQ(LoadRulesOrEmpty(path).GetAllModules().size(), c.rules) << c.text;
      continue;
    }
    try {
      LoadRulesOrEmpty(path);
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      // rfind with position 0 is a starts-with test, so the last case only pins the prefix and
      // leaves the YAML parser's own message free.
      EXPECT_EQ(e.Message().rfind(c.error, 0), 0u) << e.Message();
    }
  }
}

TEST_F(ModulesTest, ReadFailureIsWrapped) {
  // A directory at the path exists but cannot be read as a file, so it must surface as a read
  // error instead of being treated as no file.
  fs::create_directories(Path("dir.yaml"));
  try {
    LoadRulesOrEmpty(Path("dir.yaml"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.Message().rfind("reading modules file: ", 0), 0u) << e.Message();
  }
}

}  // namespace
}  // namespace zov::core::modulematch
