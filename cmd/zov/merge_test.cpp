// zov merge: three files on disk merged by code units, with no database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/zov/zovtest.h"
#include "core/base/file.h"

namespace {

using namespace zovtest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The base holds two functions, a and b. Left changes only a's return value and right changes only
// b's, so a merge by units takes a from left and b from right, which gives kMergedJS.
const char* const kBaseJS = "function a() {\n  return 1;\n}\n\nfunction b() {\n  return 2;\n}\n";
const char* const kLeftJS = "function a() {\n  return 10;\n}\n\nfunction b() {\n  return 2;\n}\n";
const char* const kRightJS = "function a() {\n  return 1;\n}\n\nfunction b() {\n  return 20;\n}\n";
// This version changes a, the same function left changes, to a third value, so both sides edit one
// unit.
const char* const kRightSameJS = "function a() {\n  return 100;\n}\n\nfunction b() {\n  return 2;\n}\n";
const char* const kMergedJS = "function a() {\n  return 10;\n}\n\nfunction b() {\n  return 20;\n}\n";

// Writes the three inputs into the temporary directory as base, left and right with the given
// extension, which decides how they are parsed; names keeps them in base, left, right order, the
// order merge takes its positional arguments.
struct Files : TempDir {
  Files(const std::string& ext, const std::string& base, const std::string& left, const std::string& right) {
    Write("base" + ext, base);
    Write("left" + ext, left);
    Write("right" + ext, right);
    names = {"base" + ext, "left" + ext, "right" + ext};
  }
  // Runs "merge base left right" followed by any extra flags inside this directory, so relative
  // paths such as out.js land in it.
  zov::RunResult Merge(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return Zov(*this, args);
  }
  std::vector<std::string> names;
};

TEST(Merge, EditsToDifferentFunctionsMergeOntoStdout) {
  Files f(".js", kBaseJS, kLeftJS, kRightJS);
  auto r = f.Merge();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kMergedJS);  // the bytes, no line feed added

  // With -o the merged bytes go to the file, and stdout carries only a confirmation line.
  auto out = f.Merge({"-o", "out.js"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "Merged successfully -> out.js\n");
  EXPECT_EQ(zov::ReadFile(f.path() + "/out.js"), kMergedJS);
  // Only the permission bits are compared, masked with perms::all: read and write for the owner,
  // read for group and others.
  EXPECT_EQ(fs::status(f.path() + "/out.js").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // With --json the merged text is returned inside the document and -o does not create a file.
  auto json = nlohmann::json::parse(f.Merge({"--json", "-o", "unused.js"}).out);
  EXPECT_EQ(json, nlohmann::json({{"success", true}, {"merged", kMergedJS}}));
  EXPECT_FALSE(fs::exists(f.path() + "/unused.js"));
}

TEST(Merge, BothSidesInOneFunctionConflict) {
  Files f(".js", kBaseJS, kLeftJS, kRightSameJS);
  // A conflict exits 1, prints nothing on stdout and leaves no output file behind.
  auto r = f.Merge({"-o", "out.js"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Merge conflicts detected (1):\n\n  BODY_DIVERGED: Function a body modified on both "
                               "sides\n    Unit: file::a\n\n"));
  EXPECT_THAT(r.err, HasSubstr("merge has conflicts"));
  EXPECT_FALSE(fs::exists(f.path() + "/out.js"));

  // With --json the same conflict exits 0; success is false, each conflict carries kind, unit and
  // message, and there is no merged key.
  auto j = f.Merge({"--json"});
  EXPECT_EQ(j.exit_code, 0) << j.err;
  auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["success"], false);
  ASSERT_EQ(doc["conflicts"].size(), 1u);
  EXPECT_EQ(doc["conflicts"][0], nlohmann::json({{"kind", "BODY_DIVERGED"},
                                                 {"unit", "file::a"},
                                                 {"message", "Function a body modified on both sides"}}));
  EXPECT_FALSE(doc.contains("merged"));
}

TEST(Merge, SignatureConflictShowsBothDiffs) {
  const char* base = "export function f(p: P): number {\n  return p.a;\n}\n";
  // Each side adds a different second parameter to f, so the report shows both sides' old and new
  // signature.
  Files f(".tsx", base, "export function f(p: P, q: number): number {\n  return p.a;\n}\n",
          "export function f(p: P, z: string): number {\n  return p.a;\n}\n");
  auto r = f.Merge();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("  API_SIGNATURE_DIVERGED: Function f signature changed on both sides\n"
                               "    Unit: file::f\n"
                               "    Left:  function f(p: P) -> function f(p: P, q: number)\n"
                               "    Right: function f(p: P) -> function f(p: P, z: string)\n"));
}

TEST(Merge, TypeScriptAndGoFiles) {
  // .tsx merges as ts.
  Files ts(".tsx", "export function f(p: P): number {\n  return p.a;\n}\n\nexport function g(x: number) {\n  return x;\n}\n",
           "export function f(p: P): number {\n  return p.a + 1;\n}\n\nexport function g(x: number) {\n  return x;\n}\n",
           "export function f(p: P): number {\n  return p.a;\n}\n\nexport function g(x: number) {\n  return x * 2;\n}\n");
  // Left edits f and right edits g, so both edits appear in the output.
  auto t = ts.Merge();
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(t.out,
            "export function f(p: P): number {\n  return p.a + 1;\n}\n\nexport function g(x: number) {\n  return x * "
            "2;\n}\n");

  // Go has no unit walk: merged by lines, and both changes survive.
  const char* base = "package a\n\nfunc A() int {\n\treturn 1\n}\n\nfunc B() int {\n\treturn 2\n}\n";
  // Left changes A and right changes B, in lines far enough apart that the line merge keeps both.
  Files go(".go", base, "package a\n\nfunc A() int {\n\treturn 10\n}\n\nfunc B() int {\n\treturn 2\n}\n",
           "package a\n\nfunc A() int {\n\treturn 1\n}\n\nfunc B() int {\n\treturn 20\n}\n");
  auto g = go.Merge();
  ASSERT_EQ(g.exit_code, 0) << g.err;
  EXPECT_EQ(g.out, "package a\n\nfunc A() int {\n\treturn 10\n}\n\nfunc B() int {\n\treturn 20\n}\n");

  // Both sides rewrite the same return line of A, so the line merge conflicts.
  Files clash(".go", base, "package a\n\nfunc A() int {\n\treturn 10\n}\n\nfunc B() int {\n\treturn 2\n}\n",
              "package a\n\nfunc A() int {\n\treturn 11\n}\n\nfunc B() int {\n\treturn 2\n}\n");
  auto c = clash.Merge();
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_THAT(c.err, HasSubstr("Merge conflicts detected"));
}

TEST(Merge, UnreadableInputsAndOutput) {
  Files f(".js", kBaseJS, kLeftJS, kRightJS);
  // Each case replaces one path with a missing one, or points -o into a directory that does not
  // exist; the message prefix names which file failed, and every case exits 1.
  for (auto [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"merge", "nope.js", "left.js", "right.js"}, "reading base file: "},
           {{"merge", "base.js", "nope.js", "right.js"}, "reading left file: "},
           {{"merge", "base.js", "left.js", "nope.js"}, "reading right file: "},
           {{"merge", "base.js", "left.js", "right.js", "-o", "no/such/dir/out.js"}, "writing output file: "},
       }) {
    auto r = Zov(f, args);
    EXPECT_EQ(r.exit_code, 1) << message;
    EXPECT_THAT(r.err, HasSubstr(message));
  }
}

}  // namespace
