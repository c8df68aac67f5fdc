/*
 * Checks the four output forms of SemanticDiff against golden files and exact strings, using one
 * diff built to cover every unit kind, each fallback line and each field the JSON leaves out.
 * Further tests cover an empty diff, JSON escaping, a Summary left at zero, the exact ANSI
 * sequences of the colour output, and truncateValue's collapsing and cutting. Summary counts come
 * only from ComputeSummary, so a test that skips it sees zeros in the stats and no summary block.
 */
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/file.h"
#include "core/diff/diff.h"
#include "core/diff/internal.h"

namespace zov::core::diff {
namespace {

// Golden files live in core/diff/testdata; ZOV_UPDATE_GOLDEN=1 rewrites them.
void expectGolden(const std::string& name, const std::string& got) {
  // ZOV_SOURCE_DIR points at the source tree, so goldens are read from and rewritten there, not in
  // the build directory.
  std::string path = std::string(ZOV_SOURCE_DIR) + "/core/diff/testdata/" + name;
  // Any value of the variable, even "0", turns on rewriting. The file is written before the
  // comparison, so such a run always passes.
  if (std::getenv("ZOV_UPDATE_GOLDEN")) WriteFileAtomic(path, got);
  EXPECT_EQ(got, ReadFile(path)) << "golden file " << path;
}

// One diff with every unit shape, the omission rules and the escaping.
SemanticDiff fullDiff() {
  // Base and Head are both set so the JSON carries both keys.
  SemanticDiff d{.Base = "3f2a9c01b7de", .Head = "main"};
  d.Files.push_back(FileDiff{
      .Path = "src/api.ts",
      .Action = "modified",
      .Lang = "ts",
      .Units =
          {
              {.Kind = "function", .Name = "fetchAll", .Action = "modified", .BeforeSig = "function fetchAll(url)",
               .AfterSig = "function fetchAll(url, opts = a<b && c>d)",
               .Range = Range{.StartLine = 3, .StartCol = 0, .EndLine = 5, .EndCol = 1},
               .ChangeType = "API_SURFACE_CHANGED"},
              {.Kind = "variable", .Name = "TIMEOUT", .Action = "modified", .Before = "30", .After = "60",
               .Range = Range{.StartLine = 1, .StartCol = 6, .EndLine = 1, .EndCol = 18},
               .ChangeType = "CONSTANT_UPDATED"},
              {.Kind = "variable", .Name = "CONFIG", .Action = "modified", .Before = "{\n  a: 1,\n\tb: \"two\"\n}",
               .After = "{ a: 1, b: \"three\", comment: \"a rather long value that runs past the limit\" }",
               .Range = Range{.StartLine = 9, .StartCol = 6, .EndLine = 9, .EndCol = 90},
               .ChangeType = "CONSTANT_UPDATED"},
              {.Kind = "variable", .Name = "LIMIT", .Action = "added", .AfterSig = "const LIMIT",
               .Range = Range{.StartLine = 2, .StartCol = 6, .EndLine = 2, .EndCol = 16}},
              {.Kind = "function", .Name = "helper", .Action = "added", .AfterSig = "function helper()",
               .Range = Range{.StartLine = 7, .StartCol = 0, .EndLine = 7, .EndCol = 20}},
              {.Kind = "method", .Name = "Client.get", .Action = "added",
               .Range = Range{.StartLine = 12, .StartCol = 2, .EndLine = 12, .EndCol = 10}},
              {.Kind = "function", .Name = "same", .Action = "modified", .BeforeSig = "function same()",
               .AfterSig = "function same()"},
              {.Kind = "class", .Name = "Client", .Action = "added", .AfterSig = "class Client",
               .Range = Range{.StartLine = 11, .StartCol = 0, .EndLine = 13, .EndCol = 1}},
              {.Kind = "interface", .Name = "Opts", .Action = "removed", .BeforeSig = "interface Opts"},
              {.Kind = "function", .Name = "legacy", .Action = "removed"},
          },
      .OldSize = 120,
      .NewSize = 180,
  });
  // No language and no units: this prints as a plain modified line, and lang and units are left
  // out of the JSON.
  d.Files.push_back(FileDiff{.Path = "README.md", .Action = "modified", .OldSize = 10, .NewSize = 12});
  d.Files.push_back(FileDiff{
      .Path = "config/app.json",
      .Action = "modified",
      .Lang = "json",
      .Units =
          {
              {.Kind = "json_key", .Name = "deps.b", .Path = "deps.b", .Action = "added",
               .ChangeType = "JSON_FIELD_ADDED"},
              {.Kind = "json_key", .Name = "name", .Path = "name", .Action = "modified",
               .ChangeType = "JSON_VALUE_CHANGED"},
              {.Kind = "json_key", .Name = "port", .Path = "server.port", .Action = "modified", .Before = "80",
               .After = "8080", .ChangeType = "JSON_VALUE_CHANGED"},
          },
      .OldSize = 40,
      .NewSize = 52,
  });
  d.Files.push_back(FileDiff{
      .Path = "ci.yml",
      .Action = "modified",
      .Lang = "yaml",
      .Units = {{.Kind = "yaml_key", .Name = "jobs", .Action = "removed", .ChangeType = "YAML_KEY_REMOVED"}},
      .OldSize = 30,
      .NewSize = 8,
  });
  d.Files.push_back(FileDiff{
      .Path = "db/schema.sql",
      .Action = "modified",
      .Lang = "sql",
      .Units =
          {
              {.Kind = "sql_table", .Name = "users", .Action = "added", .After = "CREATE TABLE users (id int)"},
              {.Kind = "sql_column", .Name = "id", .Path = "users.id", .Action = "added", .After = "id int"},
              {.Kind = "sql_column", .Name = "balance", .Path = "accounts.balance", .Action = "modified",
               .Before = "balance int", .After = "balance NUMERIC(10, 2) NOT NULL"},
              {.Kind = "sql_column", .Name = "old", .Path = "accounts.old", .Action = "removed", .Before = "old text"},
              {.Kind = "sql_table", .Name = "legacy", .Action = "removed", .Before = "CREATE TABLE legacy (x int)"},
          },
      .OldSize = 200,
      .NewSize = 230,
  });
  // A binary file with only a new size, so oldSize is omitted from the JSON.
  d.Files.push_back(FileDiff{.Path = "assets/logo.png", .Action = "added", .Binary = true, .NewSize = 2048});
  d.Files.push_back(FileDiff{
      .Path = "old/gone.go",
      .Action = "removed",
      .Lang = "go",
      .Units = {{.Kind = "function", .Name = "Gone", .Action = "removed", .BeforeSig = "func Gone() error"}},
      .OldSize = 41,
  });
  // A file with no action prints with an empty marker and is left out of every summary count.
  d.Files.push_back(FileDiff{.Path = "tmp/ghost"});
  d.ComputeSummary();
  return d;
}

TEST(FormatGolden, FullDiff) {
  SemanticDiff d = fullDiff();
  expectGolden("full.json", d.FormatJSON());
  expectGolden("full.txt", d.FormatText());
  expectGolden("full_color.txt", d.FormatTextColor());
  expectGolden("full_compact.txt", d.FormatCompact());
  // Seven files: logo added, gone.go removed and five modified, with tmp/ghost not counted. Units
  // are 4 added, 4 modified and 2 removed in api.ts; 1 added and 2 modified in app.json; 1 removed
  // in ci.yml; 2, 1 and 2 in schema.sql; and 1 removed in gone.go. That totals 7, 7 and 6, or 20.
  EXPECT_EQ(d.FormatStats(), "7 files changed (1+, 5~, 1-), 20 units (7+, 7~, 6-)");
}

TEST(FormatGolden, DiffWithoutFiles) {
  SemanticDiff d;
  // With no files, the JSON's files value is null rather than an empty list.
  expectGolden("empty.json", d.FormatJSON());
  EXPECT_EQ(d.FormatText(), "");
  EXPECT_EQ(d.FormatTextColor(), "");
  EXPECT_EQ(d.FormatCompact(), "");
  EXPECT_EQ(d.FormatStats(), "0 files changed (0+, 0~, 0-), 0 units (0+, 0~, 0-)");
  // Unit counts alone do not bring the summary out.
  d.Summary.UnitsAdded = 3;
  EXPECT_EQ(d.FormatText(), "");
}

TEST(FormatJSON, EscapingOfStrings) {
  // Control characters, the quote and the backslash in Path must be written as JSON escapes, and
  // Head and Path must appear exactly as the two find calls below expect.
  SemanticDiff d{.Head = "h\xff"};
  d.Files.push_back(FileDiff{.Path = "a\x01\"\\\b\f\r\t\n\u2028\u2029.go", .Action = "added"});
  std::string j = d.FormatJSON();
  EXPECT_NE(j.find("\"head\": \"h\xef\xbf\xbd\""), std::string::npos) << j;
  EXPECT_NE(j.find(R"("path": "a\u0001\"\\\b\f\r\t\n\u2028\u2029.go")"), std::string::npos) << j;
}

TEST(FormatText, SummaryNeverComputed) {
  SemanticDiff d;
  d.Files.push_back(FileDiff{.Path = "a.js",
                             .Action = "modified",
                             .Units = {{.Kind = "function", .Name = "f", .Action = "added", .AfterSig = "function f()"}}});
  // Summary was never computed, so all counts are 0. The text has the file and unit lines but no
  // summary block, and FormatStats reports zeros.
  EXPECT_EQ(d.FormatText(), "~ a.js\n  + function f()\n\n");
  EXPECT_EQ(d.FormatStats(), "0 files changed (0+, 0~, 0-), 0 units (0+, 0~, 0-)");
}

TEST(FormatText, OneFileSummary) {
  SemanticDiff d;
  d.Files.push_back(FileDiff{.Path = "a", .Action = "added"});
  d.ComputeSummary();
  // "1 files" is expected because counts are printed without a plural rule. The summary starts
  // after a blank line, and the file had no units, so no other blank line appears.
  EXPECT_EQ(d.FormatText(),
            "+ a\n"
            "\n"
            "Summary: 1 files (1 added, 0 modified, 0 removed)\n"
            "         0 units (0 added, 0 modified, 0 removed)\n");
  // Compact output has no line feed after its last line.
  EXPECT_EQ(d.FormatCompact(), "+ a");
}

TEST(FormatTextColor, Sequences) {
  SemanticDiff d;
  d.Files.push_back(FileDiff{.Path = "a.js",
                             .Action = "removed",
                             .Units = {{.Kind = "function", .Name = "f", .Action = "removed", .BeforeSig = "function f()"},
                                       {.Kind = "function", .Name = "g", .Action = "modified"}}});
  d.ComputeSummary();
  // The header marker is red and the path bold. The removed unit is red over its whole line with
  // the reset before the line feed, the modified unit colours only its marker, and zero counts are
  // dim.
  EXPECT_EQ(d.FormatTextColor(),
            "\x1b[31m-\x1b[0m \x1b[1ma.js\x1b[0m\n"
            "\x1b[31m  - function f()\x1b[0m\n"
            "  \x1b[33m~\x1b[0m function g\n"
            "\n"
            "\n\x1b[1mSummary:\x1b[0m 1 files (\x1b[2m0 added\x1b[0m, \x1b[2m0 modified\x1b[0m, \x1b[31m1 removed\x1b[0m)\n"
            "         2 units (\x1b[2m0 added\x1b[0m, \x1b[33m1 modified\x1b[0m, \x1b[31m1 removed\x1b[0m)\n");
}

TEST(TruncateValue, Cases) {
  const std::string hundred(100, 'x');
  // 56 ASCII bytes then "é" (2 bytes): byte 57 falls inside the character.
  const std::string accent = std::string(56, 'a') + "\xc3\xa9" + std::string(10, 'b');
  // Leading and trailing white space is dropped, and inner runs, including tabs, CRLF and
  // multi-byte white space, become one space. Exactly 60 bytes pass unchanged and 100 bytes become
  // 57 plus "...". 55 ASCII bytes plus the 2-byte character fill exactly 57 bytes and are kept
  // whole.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  42  ", "42"},
      {"{\n    a: 1,\n\t\tb: 2\r\n}", "{ a: 1, b: 2 }"},
      {"a\xc2\xa0\xe3\x80\x80" "b", "a b"},
      {std::string(60, 'y'), std::string(60, 'y')},
      {hundred, std::string(57, 'x') + "..."},
      {accent, std::string(56, 'a') + "..."},
      {std::string(55, 'a') + "\xc3\xa9" + std::string(10, 'b'), std::string(55, 'a') + "\xc3\xa9..."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(internal::truncateValue(in), want) << in;
}

}  // namespace
}  // namespace zov::core::diff
