/*
 * Tests Differ::DiffFile and its helpers through a fixture that builds one parser and a differ
 * from it. The tests cover language detection from the path, file-level actions and byte sizes,
 * the per-name units reported for source code, JSON, YAML and SQL, and how the summary is counted
 * from the actions. DiffFile takes each side as optional text, and an absent side and an empty
 * string are different inputs. A last test diffs two fetched package trees with both git and the
 * differ, and checks that they agree on which files were added, removed or modified.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/diff/diff.h"
#include "core/diff/internal.h"

namespace zov::core::diff {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DifferTest : public ::testing::Test {
 protected:
  // Declared before differ so it is initialized first, since members are initialized in
  // declaration order and differ's initializer reads parser.
  parse::Parser parser = parse::NewParser();
  Differ differ = NewDiffer(parser);
};

// "action kind name", one per unit.
std::vector<std::string> describe(const std::vector<UnitDiff>& units) {
  std::vector<std::string> out;
  // A unit with an empty Name still gets its trailing space, which is why the unnamed units below
  // appear as "added function ".
  for (const auto& u : units) out.push_back(u.Action + " " + u.Kind + " " + u.Name);
  return out;
}

TEST(ExtToLang, Table) {
  // Extensions match without regard to case (App.TSX, c.YAML) and only the last extension counts
  // (a.json.bak gives ""). Dots in directory names are ignored (b.c/README, dir.d/x.go), a bare
  // ".js" still maps to js, and jsx, mjs, php and cs have no language.
  const std::pair<const char*, const char*> cases[] = {
      {"a.go", "go"},          {"src/App.TSX", "ts"},  {"x.ts", "ts"},       {"lib/a.js", "js"},
      {"m.py", "py"},          {"r.rb", "rb"},         {"lib.rs", "rs"},     {"package.json", "json"},
      {"c.yml", "yaml"},       {"c.YAML", "yaml"},     {"db/schema.sql", "sql"},
      {"b.c/README", ""},      {"Makefile", ""},       {"a.jsx", ""},        {"a.mjs", ""},
      {"a.php", ""},           {"a.cs", ""},           {"dir.d/x.go", "go"}, {".js", "js"},
      {"a.json.bak", ""},
  };
  for (const auto& [path, lang] : cases) EXPECT_EQ(internal::extToLang(path), lang) << path;
}

TEST_F(DifferTest, ActionsAndSizes) {
  struct Case {
    std::optional<std::string_view> before, after;
    const char* action;
    int64_t old_size, new_size;
  };
  // An empty string is a present file, so "" to "abc" is modified rather than added, and two
  // absent sides give an empty action. Sizes are the byte lengths of each side, 0 for an absent
  // one. A .txt path has no language, so no units are produced.
  const Case cases[] = {
      {std::nullopt, "abc", "added", 0, 3},
      {"abcd", std::nullopt, "removed", 4, 0},
      {"ab", "abc", "modified", 2, 3},
      {"", "abc", "modified", 0, 3},
      {std::nullopt, std::nullopt, "", 0, 0},
  };
  for (const auto& c : cases) {
    FileDiff fd = differ.DiffFile("notes.txt", c.before, c.after);
    EXPECT_EQ(fd.Path, "notes.txt");
    EXPECT_EQ(fd.Action, c.action);
    EXPECT_EQ(fd.Lang, "");
    EXPECT_EQ(fd.OldSize, c.old_size) << c.action;
    EXPECT_EQ(fd.NewSize, c.new_size) << c.action;
    EXPECT_THAT(fd.Units, IsEmpty());
    EXPECT_FALSE(fd.Binary);
  }
}

constexpr const char* kJS =
    "const LIMIT = 10;\n"
    "function add(a, b) {\n  return a + b;\n}\n"
    "class Box {\n  open(lid) {}\n}\n"
    "function add(a, b, c) {}\n";

TEST_F(DifferTest, AddedSourceFileHasOneUnitPerNameWithRange) {
  FileDiff fd = differ.DiffFile("src/box.js", std::nullopt, kJS);
  EXPECT_EQ(fd.Lang, "js");
  // The parser gives every function declaration's keyword token an
  // unnamed symbol of its own; the unnamed ones share one unit.
  EXPECT_THAT(describe(fd.Units), ElementsAre("added variable LIMIT", "added function add", "added function ",
                                              "added class Box", "added function Box.open"));
  // The later of the two add functions is the one kept.
  EXPECT_EQ(fd.Units[1].AfterSig, "function add(a, b, c)");
  EXPECT_EQ(fd.Units[1].Range, (Range{.StartLine = 8, .StartCol = 0, .EndLine = 8, .EndCol = 24}));
  EXPECT_EQ(fd.Units[3].AfterSig, "class Box");
  // Every unit of an added file carries a range in the new text, and none carries a change type.
  for (const auto& u : fd.Units) {
    EXPECT_TRUE(u.Range.has_value()) << u.Name;
    EXPECT_TRUE(u.ChangeType.empty()) << u.Name;
  }
}

TEST_F(DifferTest, RemovedSourceFileHasNoRanges) {
  FileDiff fd = differ.DiffFile("src/box.js", kJS, std::nullopt);
  EXPECT_THAT(describe(fd.Units), ElementsAre("removed variable LIMIT", "removed function add", "removed function ",
                                              "removed class Box", "removed function Box.open"));
  // A removed file has no new text to locate units in, so no unit has a range or an
  // after-signature, and the signature moves to BeforeSig.
  for (const auto& u : fd.Units) {
    EXPECT_FALSE(u.Range.has_value());
    EXPECT_TRUE(u.AfterSig.empty());
  }
  EXPECT_EQ(fd.Units[1].BeforeSig, "function add(a, b, c)");
}

TEST_F(DifferTest, BodyOnlyChangeGivesModifiedFileWithoutUnits) {
  // Only the body differs and the signature of f is the same on both sides, so the file counts as
  // modified but reports no unit.
  FileDiff fd = differ.DiffFile("a.ts", "function f(x) { return x; }\n", "function f(x) { return x * 2; }\n");
  EXPECT_EQ(fd.Action, "modified");
  EXPECT_EQ(fd.Lang, "ts");
  EXPECT_THAT(fd.Units, IsEmpty());
}

TEST_F(DifferTest, SignatureAndConstantChanges) {
  // NAME and class A are the same on both sides and give no unit. fresh is new, gone is dropped,
  // TIMEOUT changes its value and load changes its parameter list.
  const char* before =
      "const TIMEOUT = 30;\nconst NAME = 'x';\nfunction load(url) {}\nfunction gone() {}\nclass A {}\n";
  const char* after =
      "function fresh() {}\nconst TIMEOUT = 60;\nconst NAME = 'x';\nfunction load(url, opts) {}\nclass A {}\n";
  FileDiff fd = differ.DiffFile("m.js", before, after);
  ASSERT_THAT(describe(fd.Units), ElementsAre("added function fresh", "modified variable TIMEOUT",
                                              "modified function load", "removed function gone"));
  const UnitDiff& timeout = fd.Units[1];
  EXPECT_EQ(timeout.Before, "30");
  EXPECT_EQ(timeout.After, "60");
  EXPECT_EQ(timeout.ChangeType, "CONSTANT_UPDATED");
  EXPECT_EQ(timeout.Range->StartLine, 2);
  const UnitDiff& load = fd.Units[2];
  EXPECT_EQ(load.BeforeSig, "function load(url)");
  EXPECT_EQ(load.AfterSig, "function load(url, opts)");
  EXPECT_EQ(load.ChangeType, "API_SURFACE_CHANGED");
  // A function change is reported through its signatures only, so Before and After stay empty.
  EXPECT_TRUE(load.Before.empty() && load.After.empty());
}

TEST_F(DifferTest, DuplicateNamesLastWins) {
  // Only the later definition of f is compared: the earlier one changed, the later did not.
  FileDiff fd = differ.DiffFile("d.js", "function f(a) {}\nfunction f(b) {}\n", "function f(z) {}\nfunction f(b) {}\n");
  EXPECT_THAT(fd.Units, IsEmpty());
  // Here the earlier definition is unchanged and the later one differs, so exactly one unit
  // appears, and both its signatures come from the later definitions.
  fd = differ.DiffFile("d.js", "function f(a) {}\nfunction f(b) {}\n", "function f(a) {}\nfunction f(c) {}\n");
  ASSERT_THAT(describe(fd.Units), ElementsAre("modified function f"));
  EXPECT_EQ(fd.Units[0].BeforeSig, "function f(b)");
  EXPECT_EQ(fd.Units[0].AfterSig, "function f(c)");
}

TEST_F(DifferTest, OtherLanguagesGoThroughTheParser) {
  // Go and Python files get their units from the same parser. Run gains a parameter and is
  // modified, and Stop exists only in the new text.
  FileDiff fd = differ.DiffFile("svc/a.go", "package a\n\nfunc Run(x int) {}\n",
                                "package a\n\nfunc Run(x int, y int) {}\nfunc Stop() {}\n");
  EXPECT_EQ(fd.Lang, "go");
  EXPECT_THAT(describe(fd.Units), ElementsAre("modified function Run", "added function Stop"));
  fd = differ.DiffFile("a.py", "def f(x):\n    pass\n", "def f(x, y):\n    pass\n");
  EXPECT_THAT(describe(fd.Units), ElementsAre("modified function f"));
}

TEST_F(DifferTest, KindMapping) {
  // Both const and variable symbols become variable units, while method and interface keep their
  // kinds.
  EXPECT_EQ(internal::symbolKindToUnitKind("const"), "variable");
  EXPECT_EQ(internal::symbolKindToUnitKind("variable"), "variable");
  EXPECT_EQ(internal::symbolKindToUnitKind("method"), "method");
  EXPECT_EQ(internal::symbolKindToUnitKind("interface"), "interface");
}

TEST_F(DifferTest, JSONAndYAMLKeys) {
  // Nested keys are named by their dotted path: deps.b is new, old is gone and name changes from
  // "x" to "y". The unchanged deps.a gives no unit.
  FileDiff fd = differ.DiffFile("package.json", R"({"name":"x","deps":{"a":"1"},"old":1})",
                                R"({"name":"y","deps":{"a":"1","b":"2"}})");
  ASSERT_THAT(describe(fd.Units),
              ElementsAre("removed json_key old", "added json_key deps.b", "modified json_key name"));
  EXPECT_EQ(fd.Units[1].Path, "deps.b");
  EXPECT_EQ(fd.Units[1].ChangeType, "JSON_FIELD_ADDED");
  EXPECT_EQ(fd.Units[2].ChangeType, "JSON_VALUE_CHANGED");
  // The modified key carries no Before, After or Range, so it is described only by its name and
  // change type.
  EXPECT_TRUE(fd.Units[2].Before.empty() && fd.Units[2].After.empty() && !fd.Units[2].Range);

  // In YAML, port nested under server gives server.port; old is removed and tls is added.
  fd = differ.DiffFile("ci.yml", "server:\n  port: 80\nold: 1\n", "server:\n  port: 8080\n  tls: true\n");
  EXPECT_EQ(fd.Lang, "yaml");
  ASSERT_THAT(describe(fd.Units), ElementsAre("removed yaml_key old", "modified yaml_key server.port",
                                              "added yaml_key server.tls"));
  EXPECT_EQ(fd.Units[1].ChangeType, "YAML_VALUE_CHANGED");
}

TEST_F(DifferTest, DocumentsWithoutKeyUnits) {
  struct Case {
    const char* why;
    const char* path;
    std::optional<std::string_view> before, after;
    const char* action;
  };
  // A side that is absent, empty or unparsable yields no key units and raises no exception, and
  // the action still follows which sides exist. Only the change of the top-level value from object
  // to array produces a unit, and that unit has the empty path as its name.
  const Case cases[] = {
      {"added JSON", "a.json", std::nullopt, R"({"a":1})", "added"},
      {"removed YAML", "a.yaml", "a: 1\n", std::nullopt, "removed"},
      {"bad JSON before", "a.json", "{oops", R"({"a":1})", "modified"},
      {"bad JSON after", "a.json", R"({"a":1})", "", "modified"},
      {"bad YAML", "a.yaml", "a: [1\n", "a: 2\n", "modified"},
      {"JSON top-level kind change has the empty path", "t.json", "{}", "[]", "modified"},
  };
  for (const auto& c : cases) {
    FileDiff fd;
    ASSERT_NO_THROW(fd = differ.DiffFile(c.path, c.before, c.after)) << c.why;
    EXPECT_EQ(fd.Action, c.action) << c.why;
    if (std::string_view(c.path) == "t.json") {
      ASSERT_EQ(fd.Units.size(), 1u);
      EXPECT_EQ(fd.Units[0].Name, "");
      EXPECT_EQ(fd.Units[0].Action, "modified");
    } else {
      EXPECT_THAT(fd.Units, IsEmpty()) << c.why;
    }
  }
  // Sizes are still byte lengths when a side does not parse: "{oops" is 5 bytes and {"a":1} is 7.
  FileDiff bad = differ.DiffFile("a.json", "{oops", R"({"a":1})");
  EXPECT_EQ(bad.OldSize, 5);
  EXPECT_EQ(bad.NewSize, 7);
}

TEST_F(DifferTest, SQLFilesGoToTheTableDiff) {
  // The upper-case .SQL extension still selects sql. The column added to table t is reported as a
  // column unit named b.
  FileDiff fd = differ.DiffFile("db/Schema.SQL", "CREATE TABLE t (a int);", "CREATE TABLE t (a int, b text);");
  EXPECT_EQ(fd.Lang, "sql");
  EXPECT_THAT(describe(fd.Units), ElementsAre("added sql_column b"));
}

TEST(ComputeSummary, CountsByAction) {
  // The preset 99 must be replaced by the computed count, not added to.
  SemanticDiff d;
  d.Summary.UnitsAdded = 99;
  d.Files = {
      FileDiff{.Path = "a", .Action = "added", .Units = {{.Action = "added"}, {.Action = "added"}}},
      FileDiff{.Path = "b", .Action = "modified", .Units = {{.Action = "modified"}, {.Action = "removed"}, {.Action = "odd"}}},
      FileDiff{.Path = "c", .Action = "removed"},
      FileDiff{.Path = "d", .Action = ""},
  };
  d.ComputeSummary();
  // File d has no action and the unit "odd" is none of the three actions, so neither is counted.
  // That leaves one file of each kind, 2 units added from a, and 1 modified and 1 removed from b.
  EXPECT_EQ(d.Summary, (DiffSummary{.FilesAdded = 1, .FilesModified = 1, .FilesRemoved = 1, .UnitsAdded = 2,
                                    .UnitsModified = 1, .UnitsRemoved = 1}));
}

// Two published versions of one npm package (fetched into the build tree by
// core/detect/fetch_testdata.sh), diffed in both directions: the file-level
// actions must be git's.
TEST(RealPackages, FileActionsAgreeWithGit) {
  // ZOV_BINARY_DIR comes from the build. Without the two fetched trees the test is skipped rather
  // than failed.
  fs::path root = fs::path(ZOV_BINARY_DIR) / "testdata" / "npm";
  fs::path a = root / "lodash-4.17.20", b = root / "lodash-4.17.21";
  if (!fs::exists(a) || !fs::exists(b)) GTEST_SKIP() << "run core/detect/fetch_testdata.sh " << ZOV_BINARY_DIR;

  // Maps each regular file's path, relative to dir and written with forward slashes, to its
  // contents; std::map keeps the paths sorted.
  auto files = [](const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = ReadFile(e.path().string());
    }
    return out;
  };
  const auto old_files = files(a), new_files = files(b);

  // Runs once old-to-new and once new-to-old, so added and removed files swap roles between the
  // passes.
  for (bool forward : {true, false}) {
    const auto& from = forward ? old_files : new_files;
    const auto& to = forward ? new_files : old_files;
    const fs::path& from_dir = forward ? a : b;
    const fs::path& to_dir = forward ? b : a;

    // --no-index compares two plain directories, and --no-renames keeps a rename as one deletion
    // plus one addition. --name-status prints one "status<TAB>path" line per changed file. git
    // exits with 1 when the trees differ.
    RunResult git = zov::Run({.argv = {"git", "diff", "--no-index", "--no-renames", "--name-status", from_dir.string(),
                                  to_dir.string()}});
    ASSERT_EQ(git.exit_code, 1) << git.err;
    std::vector<std::string> want;
    std::istringstream lines(git.out);
    for (std::string line; std::getline(lines, line);) {
      size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      std::string status = line.substr(0, tab), path = line.substr(tab + 1);
      // git prints each path under the directory it exists in. An added file exists only under
      // to_dir and the others under from_dir, so the prefix to strip depends on the status.
      const fs::path& side = status == "A" ? to_dir : from_dir;
      want.push_back(status + " " + fs::relative(path, side).generic_string());
    }
    std::sort(want.begin(), want.end());

    parse::Parser parser = parse::NewParser();
    Differ differ = NewDiffer(parser);
    SemanticDiff sd{.Base = "lodash", .Head = "HEAD"};
    // Bit 1 marks a path present on the from side and bit 2 one present on the to side, so 3 means
    // both.
    std::map<std::string, int> seen;
    for (const auto& [p, _] : from) seen[p] |= 1;
    for (const auto& [p, _] : to) seen[p] |= 2;
    for (const auto& [p, sides] : seen) {
      std::optional<std::string_view> x, y;
      if (sides & 1) x = from.at(p);
      if (sides & 2) y = to.at(p);
      // Files with identical contents are skipped, because git lists only changed files.
      if (x && y && *x == *y) continue;
      sd.Files.push_back(differ.DiffFile(p, x, y));
    }
    sd.ComputeSummary();
    std::vector<std::string> got;
    for (const auto& f : sd.Files) {
      // Any action other than added or removed is mapped to M, to match git's status letters A, D
      // and M.
      got.push_back((f.Action == "added" ? "A " : f.Action == "removed" ? "D " : "M ") + f.Path);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << (forward ? "forward" : "backward");

    // The code files that changed report units, and the output is stable.
    EXPECT_GT(sd.Summary.UnitsAdded + sd.Summary.UnitsModified + sd.Summary.UnitsRemoved, 0);
    // The package's package.json must show exactly one unit, its modified version key.
    auto it = std::find_if(sd.Files.begin(), sd.Files.end(), [](const FileDiff& f) { return f.Path == "package.json"; });
    ASSERT_NE(it, sd.Files.end());
    EXPECT_THAT(describe(it->Units), ElementsAre("modified json_key version"));
    // FormatJSON must give parseable JSON with one entry per diffed file. FormatText must contain
    // the summary block, which appears because the file counts are non-zero after ComputeSummary.
    auto j = nlohmann::json::parse(sd.FormatJSON());
    EXPECT_EQ(j["files"].size(), sd.Files.size());
    EXPECT_NE(sd.FormatText().find("Summary: "), std::string::npos);
  }
}

}  // namespace
}  // namespace zov::core::diff
