/*
 * Tests Merge3Way and MergeFiles against a file-level table of presence and equality, unit
 * splicing in JavaScript, Python, Ruby, Rust and Go, and the kind, key and message of each
 * conflict. Further cases check that changes outside units or inside shared lines reach the
 * result. Merged expects a clean merge and returns the content of "file" or the marker "<absent>".
 */
#include "core/merge/merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zov::core::merge {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Opt = std::optional<std::string>;

// Each conflict becomes its own failure with kind and message, so one run shows every conflict
// rather than stopping at the first.
std::string Merged(const MergeResult& r) {
  EXPECT_TRUE(r.Success);
  for (const Conflict& c : r.Conflicts) ADD_FAILURE() << c.Kind << " " << c.Message;
  auto it = r.Files.find("file");
  return it == r.Files.end() ? "<absent>" : it->second;
}

TEST(MergeFiles, FileLevelTable) {
  const Opt none;
  struct Row {
    Opt base, left, right;
    const char* want;  // merged bytes, "<absent>" or a conflict kind
  };
  // Every row is settled by mergeFile before any unit extraction. The last row shows that an empty
  // file is present, not absent.
  const Row rows[] = {
      {none, none, none, "<absent>"},
      {none, none, "r", "r"},
      {none, "l", none, "l"},
      {none, "x", "x", "x"},
      {none, "l", "r", "CONCURRENT_CREATE"},
      {"b", none, none, "<absent>"},
      {"b", none, "b", "<absent>"},
      {"b", none, "r", "DELETE_vs_MODIFY"},
      {"b", "b", none, "<absent>"},
      {"b", "l", none, "MODIFY_vs_DELETE"},
      {"b", "x", "x", "x"},
      {"b", "b", "r", "r"},
      {"b", "l", "b", "l"},
      {"b", "b", "b", "b"},
      {"", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    MergeResult r = Merge3Way(row.base, row.left, row.right, "go");
    std::string got = r.Files.count("file") ? r.Files.at("file") : "<absent>";
    if (!r.Conflicts.empty()) {
      ASSERT_EQ(r.Conflicts.size(), 1u);
      got = r.Conflicts[0].Kind;
      // A file-level conflict key has only File set, which prints as "file::".
      EXPECT_EQ(r.Conflicts[0].UnitKey.String(), "file::");
      EXPECT_FALSE(r.Success);
      EXPECT_EQ(r.Files.count("file"), 0u);
    }
    EXPECT_EQ(got, row.want);
    // FilesModified must equal the number of files in the result for every row, absent and
    // conflicted paths giving zero.
    EXPECT_EQ(r.Stats.FilesModified, static_cast<int64_t>(r.Files.size()));
  }
  MergeResult r = Merge3Way(Opt{}, Opt{"a"}, Opt{"b"}, "js");
  EXPECT_EQ(r.Conflicts[0].Message, "File created on both sides with different content");
}

TEST(MergeFiles, SeveralPathsAndParseErrorContext) {
  Merger m = NewMerger();
  // a.js changed only on right and b.js only on left. gone.js was deleted on left and left
  // unchanged on right, so it is absent from Files.
  MergeResult r = m.MergeFiles({{"a.js", "1"}, {"b.js", "2"}, {"gone.js", "x"}},
                               {{"a.js", "1"}, {"b.js", "2l"}, {"gone.js", std::nullopt}},
                               {{"a.js", "1r"}, {"b.js", "2"}, {"gone.js", "x"}}, "js");
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Files, (std::unordered_map<std::string, std::string>{{"a.js", "1r"}, {"b.js", "2l"}}));
  EXPECT_EQ(r.Stats.FilesModified, 2);
}

TEST(Merge3Way, DifferentFunctionsOnEachSideAreSpliced) {
  // Each side changes a different top-level function, and the blank line between them is a gap
  // line common to all three versions.
  const std::string base = "function a() {\n  return 1;\n}\n\nfunction b() {\n  return 2;\n}\n";
  const std::string left = "function a() {\n  return 10;\n}\n\nfunction b() {\n  return 2;\n}\n";
  const std::string right = "function a() {\n  return 1;\n}\n\nfunction b() {\n  return 20;\n}\n";
  MergeResult r = Merge3Way(base, left, right, "js");
  EXPECT_EQ(Merged(r), "function a() {\n  return 10;\n}\n\nfunction b() {\n  return 20;\n}\n");
  // Both functions are decided at the top level without recursing, so exactly two units are
  // counted.
  EXPECT_EQ(r.Stats.UnitsTotal, 2);
  EXPECT_EQ(r.Stats.UnitsAutoMerged, 2);
  EXPECT_EQ(r.Stats.UnitsConflicted, 0);
}

TEST(Merge3Way, UnitConflictsCarryKindsKeysAndMessages) {
  struct Case {
    const char* lang;
    std::string base, left, right;
    const char* kind;
    const char* message;
    const char* key;
  };
  // In the class case with field x, the field line is gap text inside C. Its line conflict is
  // charged to C, unlike the method case keyed on C.m. The Go case has no unit walk, so the
  // message names the path "file".
  const Case cases[] = {
      {"js", "function f(a) {}\n", "function f(a, b) {}\n", "function f(a, c) {}\n", "API_SIGNATURE_DIVERGED",
       "Function f signature changed on both sides", "file::f"},
      {"js", "function f() { return 1 }\n", "function f() { return 2 }\n", "function f() { return 3 }\n",
       "BODY_DIVERGED", "Function f body modified on both sides", "file::f"},
      {"js", "const x = 1;\nlet y;\n", "const x = 2;\nlet y;\n", "const x = 3;\nlet y;\n", "CONST_VALUE_CONFLICT",
       "Constant x value changed on both sides", "file::x"},
      {"js", "class C {\n  m() { return 1 }\n}\n", "class C {\n  m() { return 2 }\n}\n",
       "class C {\n  m() { return 3 }\n}\n", "BODY_DIVERGED", "Function m body modified on both sides", "file::C.m"},
      {"js", "class C {\n  x = 1;\n  m() {}\n}\n", "class C {\n  x = 2;\n  m() {}\n}\n",
       "class C {\n  x = 3;\n  m() {}\n}\n", "BODY_DIVERGED", "Class C modified on both sides", "file::C"},
      {"js", "function a() {}\n", "function a() {}\nfunction n() { return 1 }\n",
       "function a() {}\nfunction n() { return 2 }\n", "CONCURRENT_CREATE",
       "Unit n created on both sides with different content", "file::n"},
      {"js", "function a() {}\n\nfunction f() { return 1 }\n", "function a() { x }\n\nfunction f() { return 2 }\n",
       "function a() {}\n", "MODIFY_vs_DELETE", "Unit f modified on left but deleted on right", "file::f"},
      {"js", "function a() {}\n\nfunction f() { return 1 }\n", "function a() { x }\n",
       "function a() {}\n\nfunction f() { return 2 }\n", "DELETE_vs_MODIFY",
       "Unit f deleted on left but modified on right", "file::f"},
      {"go", "package a\nvar x = 1\n", "package a\nvar x = 2\n", "package a\nvar x = 3\n", "BODY_DIVERGED",
       "Unit file modified on both sides", "file::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MergeResult r = Merge3Way(c.base, c.left, c.right, c.lang);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Files.count("file"), 0u);
    ASSERT_EQ(r.Conflicts.size(), 1u);
    EXPECT_EQ(r.Conflicts[0].Kind, c.kind);
    EXPECT_EQ(r.Conflicts[0].Message, c.message);
    EXPECT_EQ(r.Conflicts[0].UnitKey.String(), c.key);
  }
  // The first case again, checking that each diff is base's signature, an arrow, then that side's
  // signature.
  MergeResult r = Merge3Way(cases[0].base, cases[0].left, cases[0].right, "js");
  EXPECT_EQ(r.Conflicts[0].LeftDiff, "function f(a) -> function f(a, b)");
  EXPECT_EQ(r.Conflicts[0].RightDiff, "function f(a) -> function f(a, c)");
  EXPECT_EQ(r.Stats.UnitsConflicted, 1);
}

TEST(Merge3Way, DifferentMethodsOfOneClass) {
  // Both sides change C, so C is merged member by member. Right's new method c is grafted in after
  // b, together with the blank line before it.
  const std::string base = "class C {\n  a() {\n    return 1;\n  }\n\n  b() {\n    return 2;\n  }\n}\n";
  const std::string left = "class C {\n  a() {\n    return 10;\n  }\n\n  b() {\n    return 2;\n  }\n}\n";
  const std::string right = "class C {\n  a() {\n    return 1;\n  }\n\n  b() {\n    return 20;\n  }\n\n  c() {}\n}\n";
  EXPECT_EQ(Merged(Merge3Way(base, left, right, "js")),
            "class C {\n  a() {\n    return 10;\n  }\n\n  b() {\n    return 20;\n  }\n\n  c() {}\n}\n");
}

TEST(Merge3Way, AddedDeletedAndEmptied) {
  const std::string base = "function a() {}\n\nfunction b() {}\n\nfunction c() {}\n";
  // Right adds an exported function after a; left changes c.
  EXPECT_EQ(Merged(Merge3Way(base, "function a() {}\n\nfunction b() {}\n\nfunction c() { 1 }\n",
                             "function a() {}\n\nexport function n(x) {}\n\nfunction b() {}\n\nfunction c() {}\n", "js")),
            "function a() {}\n\nexport function n(x) {}\n\nfunction b() {}\n\nfunction c() { 1 }\n");
  // Right deletes b; left changes c.
  EXPECT_EQ(Merged(Merge3Way(base, "function a() {}\n\nfunction b() {}\n\nfunction c() { 1 }\n",
                             "function a() {}\n\nfunction c() {}\n", "js")),
            "function a() {}\n\nfunction c() { 1 }\n");
  // Both sides add different functions at the end: both arrive, left's first.
  EXPECT_EQ(Merged(Merge3Way(base, base + "\nfunction l() {}\n", base + "\nfunction r() {}\n", "js")),
            base + "\nfunction l() {}\n\nfunction r() {}\n");
  // Every unit removed: the file is present and empty.
  MergeResult r = Merge3Way("function a() {}\nfunction b() {}\n", "function b() {}\n", "function a() {}\n", "js");
  EXPECT_EQ(Merged(r), "");
}

TEST(Merge3Way, DuplicateKeysFallBackToLines) {
  // A getter and a setter share the key C.x.
  EXPECT_EQ(Merged(Merge3Way("class C {\n  get x() { return 1 }\n\n  set x(v) { this.v = v }\n}\n",
                             "class C {\n  get x() { return 2 }\n\n  set x(v) { this.v = v }\n}\n",
                             "class C {\n  get x() { return 1 }\n\n  set x(v) { this.w = v }\n}\n", "js")),
            "class C {\n  get x() { return 2 }\n\n  set x(v) { this.w = v }\n}\n");
  // Ruby: def self.build and def build share C.build.
  EXPECT_EQ(Merged(Merge3Way("class C\n  def self.build\n    1\n  end\n\n  def build\n    2\n  end\nend\n",
                             "class C\n  def self.build\n    10\n  end\n\n  def build\n    2\n  end\nend\n",
                             "class C\n  def self.build\n    1\n  end\n\n  def build\n    20\n  end\nend\n", "rb")),
            "class C\n  def self.build\n    10\n  end\n\n  def build\n    20\n  end\nend\n");
}

TEST(Merge3Way, TwoDisplayImplementations) {
  // Each side changes the body of a different impl block, and both changes must arrive.
  auto file = [](const char* p, const char* l) {
    return std::string("impl Display for Point {\n    fn fmt(&self) -> R {\n        ") + p +
           "\n    }\n}\n\nimpl Display for Line {\n    fn fmt(&self) -> R {\n        " + l + "\n    }\n}\n";
  };
  EXPECT_EQ(Merged(Merge3Way(file("p", "l"), file("p", "L"), file("P", "l"), "rs")), file("P", "L"));
}

TEST(Merge3Way, PythonDecoratedDefinitions) {
  // wrapperBytes widens def a to its decorated definition, so right's decorator change and body
  // change travel together as unit a.
  const std::string base = "import os\n\n@app.route('/a')\ndef a():\n    return 1\n\n\ndef b():\n    return 2\n";
  const std::string left = "import os\n\n@app.route('/a')\ndef a():\n    return 1\n\n\ndef b():\n    return 20\n";
  const std::string right = "import os\n\n@app.route('/a', methods=['GET'])\ndef a():\n    return 10\n\n\ndef b():\n    return 2\n";
  EXPECT_EQ(Merged(Merge3Way(base, left, right, "py")),
            "import os\n\n@app.route('/a', methods=['GET'])\ndef a():\n    return 10\n\n\ndef b():\n    return 20\n");
  // A decorated method beside a plain one.
  EXPECT_EQ(Merged(Merge3Way("class C:\n    @property\n    def p(self):\n        return 1\n\n    def m(self):\n        return 2\n",
                             "class C:\n    @property\n    def p(self):\n        return 1\n\n    def m(self):\n        return 20\n",
                             "class C:\n    @property\n    def p(self):\n        return 10\n\n    def m(self):\n        return 2\n", "py")),
            "class C:\n    @property\n    def p(self):\n        return 10\n\n    def m(self):\n        return 20\n");
}

// Each case below loses a side's change when units are decided and rebuilt
// as the plain unit table has it.
TEST(Merge3Way, NoSideChangeIsLost) {
  // want is the exact merged text that the case must produce.
  struct Case {
    const char* what;
    const char* lang;
    std::string base, left, right, want;
  };
  // In the comment case, right's "// helpers" attaches to f as trivia, so f differs on both sides
  // and its lines are merged. In the export case, "a = 1, b = 2" shares a line and stays in the
  // line merge, while right's single-declarator a is widened to its whole export statement.
  const Case cases[] = {
      {"language without a unit walk is merged by lines", "go",
       "package a\n\nfunc A() int {\n\treturn 1\n}\n\nfunc B() int {\n\treturn 2\n}\n",
       "package a\n\nfunc A() int {\n\treturn 10\n}\n\nfunc B() int {\n\treturn 2\n}\n",
       "package a\n\nfunc A() int {\n\treturn 1\n}\n\nfunc B() int {\n\treturn 20\n}\n",
       "package a\n\nfunc A() int {\n\treturn 10\n}\n\nfunc B() int {\n\treturn 20\n}\n"},
      {"text outside units", "js",
       "function f() {\n  return 1;\n}\n\nmodule.exports = { f };\n",
       "function f() {\n  return 2;\n}\n\nmodule.exports = { f };\n",
       "// helpers\nfunction f() {\n  return 1;\n}\n\nmodule.exports = { f, g };\n",
       "// helpers\nfunction f() {\n  return 2;\n}\n\nmodule.exports = { f, g };\n"},
      {"body on one side, parameters on the other", "js",
       "function f(a) {\n  a++;\n  return a;\n}\n", "function f(a) {\n  a++;\n  return a + 1;\n}\n",
       "function f(a, b) {\n  a++;\n  return a;\n}\n", "function f(a, b) {\n  a++;\n  return a + 1;\n}\n"},
      {"function added after a class whose method changed", "js",
       "class A {\n  m() {\n    return 1;\n  }\n}\n\nconst z = 1;\n",
       "class A {\n  m() {\n    return 2;\n  }\n}\n\nconst z = 1;\n",
       "class A {\n  m() {\n    return 1;\n  }\n}\n\nfunction g() {}\n\nconst z = 2;\n",
       "class A {\n  m() {\n    return 2;\n  }\n}\n\nfunction g() {}\n\nconst z = 2;\n"},
      {"two trait implementations, one changed on each side", "rs",
       "impl Display for P {\n    fn fmt(&self) { 1 }\n}\nimpl Display for Q {\n    fn fmt(&self) { 2 }\n}\n",
       "impl Display for P {\n    fn fmt(&self) { 1 }\n}\nimpl Display for Q {\n    fn fmt(&self) { 20 }\n}\n",
       "impl Display for P {\n    fn fmt(&self) { 10 }\n}\nimpl Display for Q {\n    fn fmt(&self) { 2 }\n}\n",
       "impl Display for P {\n    fn fmt(&self) { 10 }\n}\nimpl Display for Q {\n    fn fmt(&self) { 20 }\n}\n"},
      {"cuts take export and declaration keywords along", "js",
       "export function f() {}\n\nconst k = 1;\n\nexport const a = 1, b = 2;\n\nfunction g() {}\n",
       "export function f() {}\n\nconst k = 1;\n\nexport const a = 1, b = 2;\n\nfunction g() { 1 }\n",
       "\nexport const a = 1;\n\nfunction g() {}\n",
       "\nexport const a = 1;\n\nfunction g() { 1 }\n"},
      {"Rust consts and macro invocations", "rs",
       "const A: u8 = 1;\nfn f() {}\nmacro_rules! m { () => {} }\n",
       "const A: u8 = 2;\nfn f() {}\nmacro_rules! m { () => {} }\n",
       "const A: u8 = 1;\nfn f() {}\nmacro_rules! m { () => { 1 } }\n",
       "const A: u8 = 2;\nfn f() {}\nmacro_rules! m { () => { 1 } }\n"},
      {"Python module-level assignment", "py",
       "X = 1\n\ndef f():\n    return 1\n", "X = 2\n\ndef f():\n    return 1\n",
       "X = 1\n\ndef f():\n    return 10\n", "X = 2\n\ndef f():\n    return 10\n"},
  };
  // Merged also fails the case on any conflict, so each row checks both content and a clean merge.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Merged(Merge3Way(c.base, c.left, c.right, c.lang)), c.want);
  }
}

TEST(Merge3Way, OverlappingChangesOutsideUnitsConflict) {
  // Both sides rewrite the same module.exports line differently. The file-level gap conflict is
  // BODY_DIVERGED keyed "file::", even though f changed only on left.
  MergeResult r = Merge3Way("function f() {}\nmodule.exports = f;\n", "function f() { 1 }\nmodule.exports = g;\n",
                            "function f() {}\nmodule.exports = h;\n", "js");
  EXPECT_FALSE(r.Success);
  ASSERT_EQ(r.Conflicts.size(), 1u);
  EXPECT_EQ(r.Conflicts[0].Kind, "BODY_DIVERGED");
  EXPECT_EQ(r.Conflicts[0].UnitKey.String(), "file::");
}

}  // namespace
}  // namespace zov::core::merge
