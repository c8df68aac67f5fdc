/*
 * Tests the two standalone passes against a test store: which files the symbol pass parses or
 * skips, how both passes number their progress calls, and where the call pass differs from the
 * full Analyze over the same files. SQLite triggers inject insert failures to check that a failed
 * edge write in the call pass leaves none of its edges.
 */
#include <algorithm>
#include <set>

#include "core/base/error.h"
#include "engine/graph/reads.h"
#include "engine/snapshot/analyze.h"
#include "engine/snapshot/analyze_testing.h"

namespace zov::engine::snapshot {
namespace {

using testing::AnalysisTest;
using testing::TestStore;
using testing::TestFile;

class AnalyzePassesTest : public AnalysisTest {
 protected:
  // Adds a trigger that aborts every edge insert of the given type with "injected". The trigger
  // name is fixed, so a store can hold only one at a time.
  void FailInsertsOf(const std::string& type) {
    db_.Exec("CREATE TRIGGER fail_type BEFORE INSERT ON edges WHEN NEW.type = '" + type +
             "' BEGIN SELECT RAISE(ABORT, 'injected'); END");
  }
};

// Every file defines build. README.md and Makefile are parsed because no language check applies.
// The others are dropped by name (any-case extension, minified, lock or archive) or, for bin.js,
// by its zero byte.
TEST_F(AnalyzePassesTest, SymbolsPassParsesEveryTextFileButSkipsByName) {
  const std::string js = "function build() { return 1 }\n";
  std::string snap = MakeSnapshot({{"README.md", js},
                                   {"Makefile", js},
                                   {"Logo.PNG", js},
                                   {"app.MIN.JS", js},
                                   {"Cargo.lock", js},
                                   {"backup.tar.gz", js},
                                   {"bin.js", std::string("function b() {}\0", 16)}});
  creator_.AnalyzeSymbols(snap, nullptr);
  auto has_build = [&](const std::string& path) {
    auto defs = DefinedIn(path);
    return std::find(defs.begin(), defs.end(), "build") != defs.end();
  };
  EXPECT_TRUE(has_build("README.md"));
  EXPECT_TRUE(has_build("Makefile"));
  for (const char* skipped : {"Logo.PNG", "app.MIN.JS", "Cargo.lock", "backup.tar.gz", "bin.js"}) {
    EXPECT_TRUE(DefinedIn(skipped).empty()) << skipped;
  }

  // Analyze collects none of the Markdown file; the symbol pass after it
  // adds only what Analyze left out.
  std::string other = MakeSnapshot({{"README.md", "function readme() {}\n"}, {"a.go", "package a\nfunc A() {}\n"}},
                                   "other");
  // The README.md count from the first snapshot is the baseline; Analyze must leave it unchanged,
  // since it collects no Markdown.
  auto readme_defs = DefinedIn("README.md").size();
  creator_.Analyze(other, nullptr);
  EXPECT_EQ(DefinedIn("README.md").size(), readme_defs);
  EXPECT_EQ(DefinedIn("a.go"), std::vector<std::string>{"A"});
  // Counting after Analyze means the later rise can only come from README.md's readme.
  int64_t go_symbols = Symbols();
  creator_.AnalyzeSymbols(other, nullptr);
  EXPECT_GT(DefinedIn("README.md").size(), readme_defs);
  // a.go already has a DEFINES_IN edge from Analyze, so the symbol pass skips it and A is not
  // duplicated.
  EXPECT_EQ(DefinedIn("a.go"), std::vector<std::string>{"A"});
  EXPECT_GT(Symbols(), go_symbols);

  int64_t nodes = Count("SELECT COUNT(*) FROM nodes"), edges = Count("SELECT COUNT(*) FROM edges");
  // On a third run every file is either already analysed or skipped by name, so nothing is added.
  creator_.AnalyzeSymbols(other, nullptr);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM nodes"), nodes);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges"), edges);
}

TEST_F(AnalyzePassesTest, SymbolsPassCountsEdgesAndSkipsMissingNodes) {
  std::string snap = MakeSnapshot({{"a.go", "package a\n"}, {"b.go", "package a\n"}, {"c.go", "package a\n"},
                                   {"d.go", "package a\n"}});
  // Adds a HAS_FILE edge to an identifier with no node. Total is 5 but only 4 calls arrive. Edge
  // order decides where the gap falls, so the test checks distinct values within 1..5.
  graph::InsertEdgeDirect(db_, snap, core::graph::HAS_FILE, std::string(32, '\x7f'), "");
  std::vector<std::pair<int, int>> calls;
  std::set<int> numbers;
  creator_.AnalyzeSymbols(snap, [&](int done, int total, const std::string&) {
    calls.emplace_back(done, total);
    numbers.insert(done);
  });
  ASSERT_EQ(calls.size(), 4u);
  for (auto [done, total] : calls) EXPECT_EQ(total, 5);
  EXPECT_EQ(numbers.size(), 4u);
  EXPECT_TRUE(*numbers.rbegin() <= 5 && *numbers.begin() >= 1);
}

TEST_F(AnalyzePassesTest, CallsPassReportsParsingThenResolving) {
  std::string snap = MakeSnapshot({{"a.ts", "export function a() {}\n"}, {"b.ts", "export function b() {}\n"},
                                   {"c.ts", "export function c() {}\n"}});
  std::vector<int> counts;
  creator_.AnalyzeCalls(snap, [&](int done, int total, const std::string&) {
    EXPECT_EQ(total, 3);
    counts.push_back(done);
  });
  // 1, 2, 3 come from call extraction; the second 1, 2, 3 come from writeCallsEdges resolving the
  // same three files.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(Symbols(), 0);
}

// Where the call pass and the full analysis part ways.
TEST_F(AnalyzePassesTest, CallsPassDiffersFromAnalyze) {
  // Each file probes one difference: a self-call, php collection, a minified name, a zero byte in
  // the content, and a workspace subpath through package.json.
  std::vector<TestFile> files = {
      {"src/util.ts", "export function helper() { return 1 }\n"},
      {"src/self.ts", "function local() { return 1 }\nexport function run() { return local() }\n"},
      {"src/min/app.min.js", "import { helper } from '../util'\nexport function m() { return helper() }\n"},
      {"src/zero.ts",
       "import { helper } from './util'\nexport function z() { return helper() }\n// " + std::string(1, '\0') + "\n"},
      // A Go method call targets every file of its directory that declares
      // the name, of any language, when that file is collected.
      {"web/main.go", "package web\nfunc Run(x T) { x.Close() }\n"},
      {"web/lib.php", "<?php\nfunction Close() {}\n"},
      {"packages/ui/package.json", R"({"name": "@acme/ui", "main": "index.ts"})"},
      {"packages/ui/index.ts", "export function ui() {}\n"},
      {"packages/ui/button.ts", "export function button() {}\n"},
      {"app/main.ts", "import { button } from '@acme/ui/button'\nexport function go() { return button() }\n"},
  };
  std::string full = MakeSnapshot(files, "full");
  creator_.Analyze(full, nullptr);
  auto analyze_calls = FileEdges("CALLS");
  auto analyze_imports = FileEdges("IMPORTS");

  // Analyze records a call from a file to itself; the call pass does not.
  EXPECT_TRUE(analyze_calls.count("src/self.ts -> src/self.ts")) << "self-call under Analyze";
  EXPECT_TRUE(analyze_calls.count("web/main.go -> web/lib.php")) << "php files are collected";
  EXPECT_FALSE(analyze_imports.count("src/min/app.min.js -> src/util.ts")) << "minified file skipped";
  EXPECT_FALSE(analyze_imports.count("src/zero.ts -> src/util.ts")) << "binary content skipped";
  // Under Analyze the package name does not resolve a subpath such as '@acme/ui/button'.
  EXPECT_FALSE(analyze_imports.count("app/main.ts -> packages/ui/button.ts")) << "no workspace subpaths";

  // The same files in a fresh store, through the call pass alone.
  testing::TestStore other;
  // A fresh TestStore, so edges from the full run cannot mask what the pass writes.
  other.creator_.AnalyzeCalls(other.MakeSnapshot(files, "calls"), nullptr);
  auto pass_calls = other.FileEdges("CALLS");
  auto pass_imports = other.FileEdges("IMPORTS");

  EXPECT_FALSE(pass_calls.count("src/self.ts -> src/self.ts"));
  EXPECT_TRUE(pass_imports.count("src/min/app.min.js -> src/util.ts"));
  EXPECT_TRUE(pass_imports.count("src/zero.ts -> src/util.ts"));
  EXPECT_TRUE(pass_imports.count("app/main.ts -> packages/ui/button.ts"));
  // No edge touches web/lib.php, because the call pass does not accept php.
  for (const auto& e : pass_imports) EXPECT_EQ(e.find("php"), std::string::npos) << e;
  for (const auto& e : pass_calls) EXPECT_EQ(e.find("php"), std::string::npos) << e;
}

// While TESTS inserts fail, AnalyzeCalls throws "inserting TESTS edge: ..." and keeps no IMPORTS
// or CALLS edge. This holds even though the IMPORTS edges were written first in the same
// transaction.
TEST_F(AnalyzePassesTest, FailedTestsWriteAbortsCallsPassButNotAnalyze) {
  std::vector<TestFile> files = {
      {"src/util.ts", "export function helper() { return 1 }\n"},
      {"src/main.ts", "import { helper } from './util'\nexport function run() { return helper() }\n"},
      {"src/main.test.ts", "import { run } from './main'\ntest('x', () => run())\n"},
  };
  std::string snap = MakeSnapshot(files);
  FailInsertsOf("TESTS");
  try {
    creator_.AnalyzeCalls(snap, nullptr);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("inserting TESTS edge: ")) << e.what();
  }
  EXPECT_TRUE(FileEdges("IMPORTS").empty());
  EXPECT_TRUE(FileEdges("CALLS").empty());

  // With the trigger still in place, Analyze succeeds and writes IMPORTS and CALLS but no TESTS
  // edge, so the failure does not reach its caller.
  creator_.Analyze(snap, nullptr);
  EXPECT_TRUE(FileEdges("IMPORTS").count("src/main.ts -> src/util.ts"));
  EXPECT_TRUE(FileEdges("CALLS").count("src/main.ts -> src/util.ts"));
  EXPECT_TRUE(FileEdges("TESTS").empty());
}

}  // namespace
}  // namespace zov::engine::snapshot
