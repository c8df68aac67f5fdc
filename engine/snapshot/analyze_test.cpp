/*
 * Tests the shared helpers first: the name skip lists, binary sniffing, language codes, body
 * hashes, and the timing setting and line format. It then tests Analyze itself: one timing line
 * per phase, Symbol payloads, the size cap and sniff boundaries, symbol batches that end at file
 * boundaries, rollback of a failed file, and that reanalysing unchanged files adds nothing. The
 * timing test reruns this binary as a child process with a chosen environment.
 */
#include "engine/snapshot/analyze.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <re2/re2.h>

#include "core/base/error.h"
#include "core/base/subprocess.h"
#include "core/cas/cas.h"
#include "engine/graph/reads.h"
#include "engine/snapshot/analyze_testing.h"

namespace zov::engine::snapshot {
namespace {

using namespace std::chrono_literals;
using testing::AnalysisTest;
using testing::TestFile;

TEST(AnalyzeNames, SkipListsByName) {
  // Matching ignores case and looks only at the name's final ending. So "app.min.ts",
  // "img.png/readme", "poetry.lock.md" and "a.png.go" stay analysable.
  const std::pair<const char*, bool> cases[] = {
      {"Logo.PNG", true},        {"web/app.MIN.JS", true},  {"site.min.css", true},  {"backup.tar.gz", true},
      {"rust/Cargo.lock", true}, {"go.sum", true},          {"pnpm-lock.yaml", true}, {"Package-Lock.json", true},
      {"fonts/a.woff2", true},   {"x.DyLib", true},         {"Makefile", false},     {"main.go", false},
      {"app.min.ts", false},     {"img.png/readme", false}, {"poetry.lock.md", false}, {"a.png.go", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(isBinaryOrImageFile(name), want) << name;
  EXPECT_TRUE(isLockFile("deep/dir/Gemfile.lock"));
  // A lock name matches only as the last path component, not as a directory.
  EXPECT_FALSE(isLockFile("yarn.lock/inner"));
}

TEST(AnalyzeNames, BinarySniffStopsAt8192Bytes) {
  // Index 8191 lies inside the first 8,192 bytes; index 8192 is the 8,193rd byte and is never
  // looked at.
  std::string at8191(9000, 'a'), at8192(9000, 'a');
  at8191[8191] = '\0';
  at8192[8192] = '\0';
  EXPECT_TRUE(looksBinaryContent(at8191));
  EXPECT_FALSE(looksBinaryContent(at8192));
  EXPECT_TRUE(looksBinaryContent(std::string("ab\0", 3)));
  // Empty content has no zero byte, so it counts as text.
  EXPECT_FALSE(looksBinaryContent(""));
}

TEST(AnalyzeNames, NormalizeLang) {
  const std::pair<const char*, const char*> cases[] = {
      {"ruby", "rb"},      {"rust", "rs"}, {"csharp", "cs"}, {"golang", "go"}, {"python", "py"},
      {"javascript", "js"}, {"typescript", "ts"}, {"go", "go"}, {"markdown", "markdown"}, {"Ruby", "Ruby"},
  };
  // Only the listed lowercase words are mapped; "Ruby" and unknown words such as markdown pass
  // through unchanged.
  for (const auto& [word, code] : cases) EXPECT_EQ(normalizeLang(word), code) << word;
}

TEST(AnalyzeNames, SymbolBodyHash) {
  const std::string content = "ab\ncdefgh\n";
  using core::parse::Range;
  EXPECT_EQ(symbolBodyHash(content, Range{{1, 2}, {1, 5}}), core::cas::Blake3HashHex("efg").substr(0, 16));
  EXPECT_EQ(symbolBodyHash(content, Range{{0, 0}, {0, 0}}), "");
  EXPECT_EQ(symbolBodyHash(content, Range{{7, 0}, {9, 3}}), "");   // starts past the last line
  EXPECT_EQ(symbolBodyHash(content, Range{{1, 4}, {1, 2}}), "");   // ends before it starts
  // An end column past its line runs on to the end of the content, so this range hashes all of it,
  // final line feed included.
  EXPECT_EQ(symbolBodyHash(content, Range{{0, 0}, {1, 99}}), core::cas::Blake3HashHex(content).substr(0, 16));
}

TEST(AnalyzeTiming, OnlyExactlyOneTurnsItOn) {
  EXPECT_TRUE(captureTimingSetting("1"));
  // Anything but exactly "1" is off, including padded values and other true-sounding words.
  for (const char* v : {" 1", "true", "1 ", "01", "", "yes"}) EXPECT_FALSE(captureTimingSetting(v)) << '"' << v << '"';
  EXPECT_FALSE(captureTimingSetting(nullptr));
}

TEST(AnalyzeTiming, LinesInGoDurationStyle) {
  // The label is padded to 28 columns, then a space. Durations print in Go style: zero is "0s",
  // under a second "850ms", seconds "1.204s", minutes "1m5.3s".
  EXPECT_EQ(timingLine("00-get-file-edges", 0ns), "[capture-timing] 00-get-file-edges            0s");
  // 849.6 ms rounds to the nearest millisecond, giving 850ms.
  EXPECT_EQ(timingLine("02-parse+symbols", 849'600us), "[capture-timing] 02-parse+symbols             850ms");
  EXPECT_EQ(timingLine("06-calls-edges", 1204ms), "[capture-timing] 06-calls-edges               1.204s");
  EXPECT_EQ(timingLine("05-imports+tests-edges", 65'300ms),
            "[capture-timing] 05-imports+tests-edges       1m5.3s");
  // 200 µs rounds to zero milliseconds, which prints as "0s".
  EXPECT_EQ(timingLine("x", 200us), "[capture-timing] x                            0s");
}

class AnalyzeTest : public AnalysisTest {};

// The setting is read from the environment when the program starts: the
// test runs itself again as a child with each value.
TEST_F(AnalyzeTest, TimingIsOnOnlyForTheValueOne) {
  // The child marker makes this run analyse an empty snapshot and return, so the parent can count
  // the child's stderr lines.
  if (std::getenv("ZOV_TIMING_CHILD") != nullptr) {
    creator_.Analyze(MakeSnapshot({}), nullptr);
    return;
  }
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // "1" should give the seven phase lines; " 1" and "true" should give none.
  for (auto [value, lines] : {std::pair{"1", 7}, {" 1", 0}, {"true", 0}}) {
    auto r = zov::Run({.argv = {self, "--gtest_filter=AnalyzeTest.TimingIsOnOnlyForTheValueOne"},
                  .env = {std::string("ZOV_CAPTURE_TIMING=") + value, "ZOV_TIMING_CHILD=1"}});
    ASSERT_TRUE(r.Ok()) << r.out << r.err;
    int seen = 0;
    // Each match bumps at by one, so the next search starts past that prefix.
    for (size_t at = 0; (at = r.err.find("[capture-timing] ", at)) != std::string::npos; ++at) ++seen;
    EXPECT_EQ(seen, lines) << '"' << value << '"';
  }
}

TEST_F(AnalyzeTest, EmptySnapshotRunsEveryPhaseAndPrintsSevenLines) {
  std::string snap = MakeSnapshot({});
  // The flag is global, so the test sets it directly and restores it afterwards; CaptureStderr
  // collects what timingPrint writes.
  bool saved = captureTimingEnabled;
  captureTimingEnabled = true;
  ::testing::internal::CaptureStderr();
  creator_.Analyze(snap, nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  captureTimingEnabled = saved;

  std::vector<std::string> labels;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    std::string label, duration;
    // The label group is exactly 28 characters, so its first word is the phase name.
    EXPECT_TRUE(RE2::FullMatch(line, R"(\[capture-timing\] (.{28}) (\d+(?:\.\d+)?(?:ms|s)))", &label, &duration))
        << line;
    labels.push_back(label.substr(0, label.find(' ')));
  }
  // All seven phases print even when there are no files.
  EXPECT_EQ(labels, (std::vector<std::string>{"00-get-file-edges", "01-collect-files", "02-parse+symbols",
                                               "03-lang-indices", "04-import-graph-build",
                                               "05-imports+tests-edges", "06-calls-edges"}));
  EXPECT_EQ(Symbols(), 0);
}

TEST_F(AnalyzeTest, WritesDefinitionsWithTheirPayload) {
  const std::string go = "package p\n\nfunc Hello() int { return 1 }\n\ntype T struct{}\n";
  std::string snap = MakeSnapshot({{"p/a.go", go}, {"README.md", "function x() {}\n"}});
  std::vector<std::string> seen;
  creator_.Analyze(snap, [&](int done, int total, const std::string& path) {
    seen.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + path);
  });
  // README.md is not a collected language, so progress sees only p/a.go, as 1/1.
  EXPECT_EQ(seen, std::vector<std::string>{"1/1 p/a.go"});  // README.md is not collected
  EXPECT_EQ(DefinedIn("p/a.go"), (std::vector<std::string>{"Hello", "T"}));
  EXPECT_TRUE(DefinedIn("README.md").empty());

  auto rows = db_.Query(
      "SELECT s.payload, e.at FROM edges e JOIN nodes s ON s.id = e.src WHERE e.type = 'DEFINES_IN' AND "
      "json_extract(s.payload, '$.fqName') = 'Hello'");
  ASSERT_TRUE(rows.Next());
  auto p = nlohmann::json::parse(rows.Text(0));
  EXPECT_EQ(rows.Text(1), snap);
  EXPECT_EQ(p["kind"], "function");
  EXPECT_EQ(p["range"]["start"], nlohmann::json::array({2, 0}));
  // 64 hex digits, that is a 32-byte file identifier.
  EXPECT_EQ(p["fileId"].get<std::string>().size(), 64u);
  const std::string body = "func Hello() int { return 1 }";
  // The body runs from "func" to the closing brace, without the line feed.
  EXPECT_EQ(p["bodyHash"], core::cas::Blake3HashHex(body).substr(0, 16));
  // A function's payload carries no "value" key.
  EXPECT_FALSE(p.contains("value"));
}

TEST_F(AnalyzeTest, SizeCapAndBinarySniffDecideCollectionAndParsing) {
  // Builds a Go file of exactly size bytes: a comment line of x's fills the gap, and the final
  // line feed ends it.
  auto padded = [](const std::string& name, size_t size) {
    std::string s = "package p\nfunc " + name + "() {}\n//";
    s.append(size - s.size() - 1, 'x');
    s += "\n";
    return s;
  };
  // Puts the zero byte at index at, followed by a line feed, for at + 2 bytes in all.
  auto with_zero_at = [](const std::string& name, size_t at) {
    std::string s = "package p\nfunc " + name + "() {}\n//";
    s.append(at - s.size(), 'x');
    s += std::string("\0\n", 2);
    return s;
  };
  std::string snap = MakeSnapshot({{"exact.go", padded("Exact", 512'000)},
                                   {"over.go", padded("Over", 512'001)},
                                   {"zero8191.go", with_zero_at("Z8191", 8191)},
                                   {"zero8192.go", with_zero_at("Z8192", 8192)}});
  std::vector<std::string> collected;
  creator_.Analyze(snap, [&](int, int, const std::string& path) { collected.push_back(path); });
  std::sort(collected.begin(), collected.end());
  // Collection goes by size only, so over.go (512,001 bytes) is dropped. zero8191.go is collected
  // but not parsed, because its zero byte lies inside the sniff window.
  EXPECT_EQ(collected, (std::vector<std::string>{"exact.go", "zero8191.go", "zero8192.go"}));
  EXPECT_EQ(DefinedIn("exact.go"), std::vector<std::string>{"Exact"});
  EXPECT_TRUE(DefinedIn("zero8191.go").empty());
  EXPECT_EQ(DefinedIn("zero8192.go"), std::vector<std::string>{"Z8192"});
}

// Builds n Go functions F0..F(n-1), naming the one at boom_at "boom" so a trigger can fail on it.
std::string ManyFuncs(int n, int boom_at = -1) {
  std::string s = "package p\n";
  for (int i = 0; i < n; ++i) s += i == boom_at ? "func boom() {}\n" : "func F" + std::to_string(i) + "() {}\n";
  return s;
}

TEST_F(AnalyzeTest, TwoThousandFiveHundredDefinitionsInOneFile) {
  std::string snap = MakeSnapshot({{"many.go", ManyFuncs(2500)}});
  creator_.Analyze(snap, nullptr);
  // 2,500 symbols make 5,000 statements, exactly one batch of kSymbolBatchOps.
  EXPECT_EQ(Symbols(), 2500);
  EXPECT_EQ(Edges("DEFINES_IN"), 2500);
}

// A failure inside a file that crosses the batch size must not leave the
// file's first 2,500 symbols behind: the next run would take it as analysed.
TEST_F(AnalyzeTest, FailedFileLeavesNoPartOfItsSymbols) {
  // 3,000 symbols make 6,000 statements, more than one batch. boom comes after the 2,500th symbol,
  // so a batch split inside the file would already have committed 2,500 symbols.
  std::string snap = MakeSnapshot({{"big.go", ManyFuncs(3000, 2800)}});
  db_.Exec(
      "CREATE TRIGGER fail_boom BEFORE INSERT ON nodes WHEN NEW.kind = 'Symbol' AND "
      "json_extract(NEW.payload, '$.fqName') = 'boom' BEGIN SELECT RAISE(ABORT, 'injected'); END");
  try {
    creator_.Analyze(snap, nullptr);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("inserting symbol: ")) << e.what();
  }
  // None of the file's symbols remain, so the rerun without the trigger writes all 3,000.
  EXPECT_EQ(Symbols(), 0);
  EXPECT_EQ(Edges("DEFINES_IN"), 0);

  db_.Exec("DROP TRIGGER fail_boom");
  creator_.Analyze(snap, nullptr);
  EXPECT_EQ(Symbols(), 3000);
}

TEST_F(AnalyzeTest, BatchesEndAtFileBoundaries) {
  // 2,400 + 2,400 symbols: the first batch closes after the second file
  // (9,600 statements), never between two of its symbols; a failure in the
  // third file loses only that file.
  std::string snap = MakeSnapshot(
      {{"a.go", ManyFuncs(2400)}, {"b.go", ManyFuncs(2400)}, {"c.go", ManyFuncs(10, 5)}});
  db_.Exec(
      "CREATE TRIGGER fail_boom BEFORE INSERT ON nodes WHEN NEW.kind = 'Symbol' AND "
      "json_extract(NEW.payload, '$.fqName') = 'boom' BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_THROW(creator_.Analyze(snap, nullptr), Error);
  for (const char* path : {"a.go", "b.go", "c.go"}) {
    size_t n = DefinedIn(path).size();
    // Where batches commit decides whether a.go and b.go survive, so either all or none of a
    // file's symbols is accepted.
    EXPECT_TRUE(n == 0 || n == (std::string(path) == "c.go" ? 10u : 2400u)) << path << " has " << n;
  }
  EXPECT_TRUE(DefinedIn("c.go").empty());
}

TEST_F(AnalyzeTest, SecondSnapshotOfUnchangedFilesAddsNothing) {
  std::vector<TestFile> files = {
      {"src/util.ts", "export function helper(x: number) { return x + 1 }\n"},
      {"src/main.ts", "import { helper } from './util'\nexport function run() { return helper(2) }\n"},
      {"src/main.test.ts", "import { run } from './main'\ntest('run', () => run())\n"},
      {"lib/a.go", "package lib\nfunc A() { B() }\n"},
      {"lib/b.go", "package lib\nfunc B() {}\n"},
  };
  std::string first = MakeSnapshot(files, "one");
  creator_.Analyze(first, nullptr);
  int64_t nodes = Count("SELECT COUNT(*) FROM nodes");
  int64_t edges = Count("SELECT COUNT(*) FROM edges");
  EXPECT_GT(Symbols(), 0);

  std::string second = MakeSnapshot(files, "two");
  // Unchanged content gives no new File node, definition, import or test. Only the Snapshot node
  // and one HAS_FILE edge per file are added.
  nodes += 1;              // the second Snapshot node
  edges += files.size();   // and its HAS_FILE edges
  creator_.Analyze(second, nullptr);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM nodes"), nodes);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges"), edges);
  // The second run finds the files already analysed, so these edges keep the first snapshot as
  // their context.
  auto contexts = db_.Query("SELECT DISTINCT at FROM edges WHERE type IN ('DEFINES_IN', 'IMPORTS', 'TESTS')");
  while (contexts.Next()) EXPECT_EQ(contexts.Text(0), first);
}

}  // namespace
}  // namespace zov::engine::snapshot
