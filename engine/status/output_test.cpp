/*
 * Tests the three output forms. One changed result is rendered as JSON, report and name lines, and
 * no-baseline and clean results as JSON, each compared with a golden file. A table of report edge
 * cases is checked against inline strings, and a last test checks that an empty semantic result
 * adds nothing. Write renders through WriteOutputFull into a string. ExpectGolden reads the
 * expected text from testdata under ZOV_SOURCE_DIR.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/hex.h"
#include "engine/status/status.h"

namespace zov::engine::status {
namespace {

// 64 hex digits give 32 bytes. Their first twelve digits, "0123456789ab", are what the reports
// print.
const std::string kID = HexToBytes("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

std::string Write(const Result& r, const SemanticResult* s, const drift::Report* d, OutputFormat f) {
  std::ostringstream out;
  WriteOutputFull(out, r, s, d, f);
  return out.str();
}

// Compares with testdata/<name>.golden; ZOV_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& name, const std::string& got) {
  std::string path = std::string(ZOV_SOURCE_DIR) + "/engine/status/testdata/" + name + ".golden";
  // getenv only tests presence, so any value rewrites the file. The comparison that follows then
  // checks the file against itself and passes.
  if (std::getenv("ZOV_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
  std::ifstream in(path, std::ios::binary);
  // ASSERT returns only from ExpectGolden; on a missing file the calling test goes on to the next
  // golden.
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

Result Changed() {
  return Result{.BaselineID = kID,
                .BaselineRef = "snap.latest",
                .Added = {"docs/<new>&.md", "z.go"},
                .Modified = {"a.go"},
                .Deleted = {"old.go"}};
}

SemanticResult Semantic() {
  // Three entries in one file, with API twice. CategoryCounts is given by hand to match: API 2,
  // BEHAVIOR 1. The std::map sorts them regardless of the order written.
  return SemanticResult{.ChangeTypes = {core::detect::NewFileChange("API", "a.go"), core::detect::NewFileChange("BEHAVIOR", "a.go"),
                                        core::detect::NewFileChange("API", "a.go")},
                        .CategoryCounts = {{"BEHAVIOR", 1}, {"API", 2}},
                        .AffectedFiles = 1};
}

TEST(Output, GoldenForms) {
  Result r = Changed();
  SemanticResult s = Semantic();
  // The drift report goes only to the JSON call; the report and name forms get nullptr, which they
  // ignore anyway.
  drift::Report d{.Relationship = "behind", .GitHead = "abc123", .Behind = 2};
  ExpectGolden("changed.json", Write(r, &s, &d, FormatJSON));
  ExpectGolden("changed.report", Write(r, &s, nullptr, FormatDefault));
  ExpectGolden("changed.names", Write(r, &s, nullptr, FormatNameOnly));
  // A no-baseline result with two files and neither ID nor ref, so the golden fixes how the
  // optional keys and noBaseline appear.
  ExpectGolden("no_baseline.json", Write(Result{.Added = {"a.go", "b.go"}, .NoBaseline = true}, nullptr, nullptr,
                                         FormatJSON));
  ExpectGolden("clean.json", Write(Result{.BaselineID = kID, .BaselineRef = "snap.latest"}, nullptr, nullptr,
                                   FormatJSON));
}

TEST(Output, ReportEdgeCases) {
  struct Case {
    const char* why;
    Result r;
    std::string want;
  } cases[] = {
      {"no snapshot, files", Result{.Added = {"a.go", "b/c.go"}, .NoBaseline = true},
       "Files to be captured (2):\n  + a.go\n  + b/c.go\n"},
      {"no snapshot, empty dir", Result{.NoBaseline = true}, "No files to capture\n"},
      {"clean, named ref", Result{.BaselineID = kID, .BaselineRef = "snap.latest"},
       "No changes since snap.latest (0123456789ab)\n"},
      {"clean, selector shows digits only", Result{.BaselineID = kID, .BaselineRef = "@snap:prev"},
       "No changes since 0123456789ab\n"},
      {"only deletions", Result{.BaselineID = kID, .BaselineRef = "@snap:prev", .Deleted = {"x"}},
       "Changes since 0123456789ab:\n\n  Deleted (1):\n    - x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(c.r, nullptr, nullptr, FormatDefault), c.want) << c.why;
}

TEST(Output, SemanticOnlyWhenItHoldsChanges) {
  SemanticResult empty;
  EXPECT_EQ(FormatSemanticSummary(empty), "No semantic changes detected");
  // A non-null but empty semantic result must not add the semantic key.
  EXPECT_FALSE(JSONOutput(Changed(), &empty, nullptr).contains("semantic"));
  EXPECT_EQ(Write(Changed(), &empty, nullptr, FormatDefault).find("Semantic"), std::string::npos);
  // BEHAVIOR is listed first in Semantic(), yet API prints first because the map is sorted.
  EXPECT_EQ(FormatSemanticSummary(Semantic()), "Semantic analysis: 3 change(s) in 1 file(s)\n  API: 2\n  BEHAVIOR: 1\n");
}

}  // namespace
}  // namespace zov::engine::status
