/*
 * Exercises DetectChanges, GetAllFunctions and the payload round trip with small before/after
 * sources, checking the category sequence each pass emits and the ranges and symbol identifiers in
 * the evidence. Most tests build a fresh detector from a fresh parser, so registered symbols never
 * carry over between cases. The table test compares categories in emission order, which follows
 * the fixed order of the passes. The last test replays two package versions from the build tree
 * twice and requires identical JSON text, skipping when that data is absent.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/cas/cas.h"
#include "core/detect/detector.h"
#include "core/detect/structured.h"

namespace zov::core::detect {
namespace {

using testing::ElementsAre;

// Reduces changes to their category strings so a test can compare the emission order with
// ElementsAre or ==.
std::vector<std::string> Categories(const std::vector<ChangeType>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.Category);
  return out;
}

// The payload holds the name and a range as [row, column] pairs, the form findOverlappingSymbols
// reads; the ID comes from cas::NodeID over the kind and this payload, so tests can compare
// evidence against BytesToHex(ID).
graph::Node SymbolNode(std::string name, int r0, int c0, int r1, int c1) {
  nlohmann::json p = {{"name", name}, {"range", {{"start", {r0, c0}}, {"end", {r1, c1}}}}};
  return graph::Node{cas::NodeID("Symbol", p), "Symbol", p, 0};
}

TEST(DetectChanges, FunctionAddedRemovedWithSymbols) {
  Detector d = NewDetector(parse::NewParser());
  graph::Node g = SymbolNode("g", 1, 0, 1, 20);
  graph::Node far = SymbolNode("far", 9, 0, 9, 5);
  // A range whose start has a single element; registering it next to well-formed nodes checks that
  // a malformed payload adds no identifier and does not abort detection.
  nlohmann::json bad = {{"range", {{"start", {1}}, {"end", {1, 2}}}}};
  // far sits on row 9, away from the function added on row 1, so only g should overlap.
  d.SetSymbols("file1", {g, far, graph::Node{"x", "Symbol", bad, 0}});
  auto added = d.DetectChanges("a.js", "function f() { return 1 }\n",
                               "function f() { return 1 }\nfunction g() {}\n", "file1");
  ASSERT_THAT(Categories(added), ElementsAre("FUNCTION_ADDED"));
  // The name entry comes first, then hex IDs of overlapping symbols: g spans row 1 columns 0 to 20
  // and so covers the added function starting at (1,0).
  EXPECT_THAT(added[0].Evidence.Symbols, ElementsAre("name:g", BytesToHex(g.ID)));
  EXPECT_EQ(added[0].Evidence.FileRanges[0].Start, (parse::Point{1, 0}));

  auto removed = d.DetectChanges("a.js", "function f() { return 1 }\nfunction g() {}\n",
                                 "function f() { return 1 }\n", "file1");
  ASSERT_THAT(Categories(removed), ElementsAre("FUNCTION_REMOVED"));
  // Although g's registered range still covers row 1, a removed function gets only its name entry;
  // registered symbols are those of the new version.
  EXPECT_THAT(removed[0].Evidence.Symbols, ElementsAre("name:g"));
  EXPECT_EQ(removed[0].Evidence.FileRanges[0].Start, (parse::Point{1, 0}));
}

// Each case runs on a fresh detector and want is the exact category sequence, so two categories
// appear in pass order (functions, conditions, constants, API surface).
TEST(DetectChanges, Passes) {
  struct {
    const char* name;
    const char* lang;
    const char* before;
    const char* after;
    std::vector<std::string> want;
  } cases[] = {
      {"parameters only", "", "function f(a) { return a }", "function f(a, b) { return a }",
       {"API_SURFACE_CHANGED"}},
      {"arrow body", "js", "const f = (x) => { return x }", "const f = (x) => { return y }",
       {"FUNCTION_BODY_CHANGED"}},
      {"operator", "js", "if (a < b) {}", "if (a <= b) {}", {"CONDITION_CHANGED"}},
      {"number in addition", "js", "x = a + 1;", "x = a + 2;", {"CONDITION_CHANGED", "CONSTANT_UPDATED"}},
      {"identifier only", "js", "if (a < b) {}", "if (a < c) {}", {}},
      {"exports removed entirely", "js", "export function f() {}", "function f() {}", {}},
      {"export body identifier", "js", "export function f() { return a }", "export function f() { return b }",
       {"FUNCTION_BODY_CHANGED", "API_SURFACE_CHANGED"}},
      {"python: no export pass", "py", "def f(a):\n    return a\n", "def f(a, b):\n    return a\n",
       {"API_SURFACE_CHANGED"}},
      {"ruby body", "rb", "def run\n  a\nend\n", "def run\n  b\nend\n", {"FUNCTION_BODY_CHANGED"}},
      {"ruby singleton wins the parameter name", "rb", "def run(a)\nend\ndef self.run(x)\nend\n",
       "def run(a)\nend\ndef self.run(x, y)\nend\n", {"API_SURFACE_CHANGED"}},
      {"var arrow is not a function", "js", "var f = () => { a() }", "var f = () => { b() }", {}},
      {"unchanged row of literals", "js", "f('a', 'b');\nx = 1;\n", "f('a', 'b');\nx = 2;\n",
       {"CONSTANT_UPDATED"}},
  };
  for (const auto& c : cases) {
    Detector d = NewDetector(parse::NewParser());
    EXPECT_EQ(Categories(d.DetectChanges("a.js", c.before, c.after, "", c.lang)), c.want) << c.name;
  }
}

// For an arrow function held by const, the reported range is the whole declaration: row 0 from
// column 0 to 23, the end just past the semicolon of the 23-character line.
TEST(DetectChanges, ArrowRangeIsWholeDeclaration) {
  Detector d = NewDetector(parse::NewParser());
  auto cs = d.DetectChanges("a.ts", "const f = (x) => x + 1;\n", "const f = (x) => x * 3;\n", "", "ts");
  ASSERT_FALSE(cs.empty());
  EXPECT_EQ(cs[0].Category, "FUNCTION_BODY_CHANGED");
  EXPECT_EQ(cs[0].Evidence.FileRanges[0].Start, (parse::Point{0, 0}));
  EXPECT_EQ(cs[0].Evidence.FileRanges[0].End, (parse::Point{0, 23}));
}

// Ruby instance and singleton methods of one name stay apart through the self. prefix; of two
// arrow declarators in one const only the first, a, is registered.
TEST(GetAllFunctions, RubyAndDeclarators) {
  parse::Parser p = parse::NewParser();
  std::string rb = "class A\n  def run(a)\n  end\n  def self.run\n  end\nend\n";
  auto f = p.Parse(rb, "rb");
  auto fns = GetAllFunctions(f, rb, "rb");
  EXPECT_EQ(fns.count("run"), 1u);
  EXPECT_EQ(fns.count("self.run"), 1u);
  std::string js = "const a = () => 1, b = () => 2;\n";
  auto jf = p.Parse(js, "js");
  auto jfns = GetAllFunctions(jf, js);
  EXPECT_EQ(jfns.size(), 1u);
  EXPECT_EQ(jfns.count("a"), 1u);
}

// A fresh file change serialises with a zero range and an empty symbol array; after setting a
// symbol and an end point, decoding the payload must give back an equal change, and a non-object
// payload throws.
TEST(GetCategoryPayload, Forms) {
  ChangeType c = NewFileChange(FILE_ADDED, "src/x.ts");
  EXPECT_EQ(GetCategoryPayload(c).dump(),
            R"({"category":"FILE_ADDED","evidence":{"fileRanges":[{"end":[0,0],"path":"src/x.ts","start":[0,0]}],"symbols":[]}})");
  c.Evidence.Symbols = {"name:f"};
  c.Evidence.FileRanges[0].End = {3, 7};
  EXPECT_EQ(ChangeTypeFromPayload(GetCategoryPayload(c)), c);
  EXPECT_THROW(ChangeTypeFromPayload(nlohmann::json::array()), Error);
}

// 5000 statements, each with a comparison and a changed number, would give far more than
// MaxChangesPerFile changes, so the file collapses to a single FILE_CONTENT_CHANGED.
TEST(DetectChanges, MinifiedFileIsSummarised) {
  std::string before, after;
  for (int i = 0; i < 5000; ++i) {
    before += "a" + std::to_string(i) + "=" + std::to_string(i) + "+x<" + std::to_string(i) + ";";
    after += "a" + std::to_string(i) + "=" + std::to_string(i + 1) + "+x<" + std::to_string(i) + ";";
  }
  Detector d = NewDetector(parse::NewParser());
  auto cs = d.DetectChanges("m.min.js", before, after);
  ASSERT_THAT(Categories(cs), ElementsAre("FILE_CONTENT_CHANGED"));
}

TEST(DetectChanges, ParseErrorsAreWrapped) {
  // Unknown keys fall back to JavaScript; garbage never fails a parse.
  Detector d = NewDetector(parse::NewParser());
  EXPECT_NO_THROW(d.DetectChanges("a.x", "}{)(", "((((", "", "tsx"));
}

// Two published versions of a real package, fetched by
// core/detect/fetch_testdata.sh into the build tree.
TEST(DetectChanges, RealPackageVersionsAreStable) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(ZOV_BINARY_DIR) / "testdata" / "npm";
  fs::path a = root / "lodash-4.17.20", b = root / "lodash-4.17.21";
  // Skips rather than fails when either version is absent from the build tree.
  if (!fs::exists(a) || !fs::exists(b)) GTEST_SKIP() << "run core/detect/fetch_testdata.sh " << ZOV_BINARY_DIR;
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::vector<std::string> names;
  // Only .js files present in both versions are compared; sorting fixes the order because
  // directory_iterator order is unspecified.
  for (const auto& e : fs::directory_iterator(b)) {
    if (e.path().extension() == ".js" && fs::exists(a / e.path().filename())) names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  ASSERT_GT(names.size(), 10u);
  auto runAll = [&] {
    Detector d = NewDetector(parse::NewParser());
    std::string out;
    for (const auto& n : names) {
      std::string x = read(a / n), y = read(b / n);
      // Identical files are skipped, so the output holds only files that differ.
      if (x == y) continue;
      for (const auto& c : d.DetectChanges(n, x, y)) out += GetCategoryPayload(c).dump() + "\n";
    }
    std::string pj = read(a / "package.json"), qj = read(b / "package.json");
    // package.json goes through the JSON comparer instead of the syntax-tree detector.
    for (const auto& c : DetectJSONChanges("package.json", pj, qj)) out += GetCategoryPayload(c).dump() + "\n";
    return out;
  };
  // A second full run with new detectors must produce byte-identical text, which checks that
  // detection and serialisation are deterministic.
  std::string first = runAll();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, runAll());
}

}  // namespace
}  // namespace zov::core::detect
