// zov analyze, query, test affected, the listings, dump, graph export and
// intent render on real JS/TS and Go repositories captured with zov capture.
#include <algorithm>
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "cmd/zov/zovtest.h"
#include "core/sqlite/sqlite.h"

namespace {

using namespace zovtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

// A git repository with one commit of the given files, captured by the tests.
struct Repo : TempDir {
  explicit Repo(const std::vector<std::pair<std::string, std::string>>& files) {
    Git(*this, {"init", "-q", "-b", "main"});
    Write(".gitignore", "home-zov/\n");  // the private user directory of the runs
    for (const auto& [name, text] : files) Write(name, text);
    Git(*this, {"add", "-A"});
    Git(*this, {"commit", "-q", "-m", "first"});
  }
  zov::RunResult Run(std::vector<std::string> args) { return Zov(*this, std::move(args), GitEnv(*this)); }
  // Runs and expects success; returns standard output.
  std::string Ok(std::vector<std::string> args) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.out << r.err;
    return r.out;
  }
  void Exec(const std::string& sql) {
    auto db = zov::core::sqlite::Database::Open(path() + "/.git/zov/db.sqlite");
    db.Exec(sql);
  }
  // One column of the first row of a query on the project's database.
  std::string Query(const std::string& sql) {
    auto db = zov::core::sqlite::Database::Open(path() + "/.git/zov/db.sqlite");
    auto st = db.Prepare(sql);
    return st.Step() ? st.Text(0) : "";
  }
};

// The first line, then the others sorted: the order of entries follows the
// order in which the analysis wrote its edges.
std::string SortedAfterHeader(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start + 1));
  if (lines.size() > 1) std::sort(lines.begin() + 1, lines.end());
  std::string out;
  for (const auto& l : lines) out += l;
  return out + text.substr(start);
}

// src/x.ts is imported and called by app.ts, first.ts (a call on the very
// first line, row 0) and the test x.test.ts; mid.ts imports and calls app.ts.
const std::vector<std::pair<std::string, std::string>> kJsFiles = {
    {"src/x.ts", "export function handler(n: number): number {\n  return n + 1\n}\n"},
    {"src/app.ts", "import { handler } from \"./x\"\n\nexport function run(): number {\n  return handler(1)\n}\n"},
    {"src/first.ts", "import { handler } from \"./x\"; handler(0)\n"},
    {"src/mid.ts", "import { run } from \"./app\"\n\nexport const total = run()\n"},
    {"src/checks.ts", "import { run } from \"./app\"\n\nexport const ok = run() > 0\n"},
    {"src/x.test.ts", "import { handler } from \"./x\"\n\ntest(\"adds\", () => handler(2))\n"},
};

// The import count of an `analyze calls` report.
int64_t ImportCount(const std::string& out) {
  size_t at = out.find("Found ");
  return at == std::string::npos ? -1 : std::stoll(out.substr(at + 6));
}

TEST(Query, CallersDependentsAndImpactOfAJsRepository) {
  Repo r(kJsFiles);
  r.Ok({"capture"});

  std::string calls = r.Ok({"analyze", "calls", "@snap:last"});
  EXPECT_THAT(calls, StartsWith("Analyzing calls... "));
  EXPECT_THAT(calls, MatchesRegex("(.|\n)*\rAnalyzing calls... done\033\\[K\nFound [1-9][0-9]* imports, [1-9][0-9]* "
                                  "calls, [1-9][0-9]* test links\n"));
  EXPECT_THAT(r.Ok({"analyze", "deps", "@snap:last"}), HasSubstr("Analyzing calls... done"));
  EXPECT_THAT(r.Ok({"analyze", "symbols", "@snap:last"}), HasSubstr("\rAnalyzing symbols... done\033[K\nFound "));

  // first.ts calls on its first line (row 0): no line is shown.
  const std::string callers = "3 callers of handler:\n  src/app.ts:3\n  src/first.ts\n  src/x.test.ts:2\n";
  EXPECT_EQ(SortedAfterHeader(r.Ok({"query", "callers", "handler"})), callers);
  EXPECT_EQ(SortedAfterHeader(r.Ok({"query", "callers", "pkg.handler"})), callers)
      << "the part after the last dot is searched";
  EXPECT_EQ(SortedAfterHeader(r.Ok({"query", "callers", "handler", "--file", "src/x.ts"})), callers);
  EXPECT_EQ(r.Ok({"query", "callers", "handler", "--file", "src/app.ts"}), "No callers found for \"handler\"\n");
  EXPECT_EQ(r.Ok({"query", "callers", "nothing"}), "No callers found for \"nothing\"\n");

  EXPECT_EQ(r.Ok({"query", "dependents", "src/x.ts"}),
            "3 dependents of src/x.ts:\n  src/app.ts\n  src/first.ts\n  src/x.test.ts\n");
  EXPECT_EQ(r.Ok({"query", "dependents", "src/mid.ts"}), "No dependents found for src/mid.ts\n");

  // app.ts is reached by an import and a call: once, at hop 1.
  EXPECT_EQ(r.Ok({"query", "impact", "src/x.ts", "--depth", "1"}),
            "3 files affected by changes to src/x.ts:\n\n  Source files:\n    [hop 1] src/app.ts\n"
            "    [hop 1] src/first.ts\n\n  Tests:\n    [hop 1] src/x.test.ts\n");
  EXPECT_EQ(r.Ok({"query", "impact", "src/x.ts", "--depth", "2"}),
            "5 files affected by changes to src/x.ts:\n\n  Source files:\n    [hop 1] src/app.ts\n"
            "    [hop 1] src/first.ts\n    [hop 2] src/checks.ts\n    [hop 2] src/mid.ts\n\n  Tests:\n"
            "    [hop 1] src/x.test.ts\n");
  EXPECT_EQ(r.Ok({"query", "impact", "src/x.ts", "--depth", "0"}), "No downstream impact found for src/x.ts\n");
  EXPECT_EQ(r.Ok({"query", "impact", "src/mid.ts"}), "No downstream impact found for src/mid.ts\n");

  // A second capture in which app.ts changes below its call: the call site
  // is the same file and line under a new edge, and is listed once.
  const int64_t imports_before = ImportCount(calls);
  r.Write("src/app.ts", std::string(kJsFiles[1].second) + "\nexport const extra = 1\n");
  r.Write("src/x.ts", "export function handler(n: number): number {\n  return n + 5\n}\n");
  r.Ok({"capture"});
  EXPECT_GT(ImportCount(r.Ok({"analyze", "calls", "@snap:last"})), imports_before)
      << "the counts are those of the whole database";
  EXPECT_EQ(r.Query("SELECT count(*) FROM edges e JOIN nodes c ON c.id = e.at WHERE e.type = 'CALLS' AND "
                    "json_extract(c.payload, '$.callerFile') = 'src/app.ts'"),
            "2");
  EXPECT_EQ(SortedAfterHeader(r.Ok({"query", "callers", "handler"})), callers);

  // x.ts and app.ts changed. The test importing x.ts is affected; app.ts,
  // first.ts, mid.ts and checks.ts import the changed files but are no tests.
  EXPECT_EQ(r.Ok({"test", "affected", "@snap:prev", "@snap:last"}), "Affected test files (1):\nsrc/x.test.ts\n");
  // A TESTS edge counts whatever the name of the file it comes from. The
  // analysis pairs only test-named files, so this one edge is added by hand.
  r.Exec("INSERT INTO edges (src, type, dst, at, created_at) SELECT c.id, 'TESTS', a.id, NULL, 0 FROM nodes c, nodes a "
         "WHERE c.kind = 'File' AND json_extract(c.payload, '$.path') = 'src/checks.ts' AND a.kind = 'File' AND "
         "json_extract(a.payload, '$.path') = 'src/app.ts'");
  EXPECT_EQ(r.Ok({"test", "affected", "@snap:prev", "@snap:last"}),
            "Affected test files (2):\nsrc/checks.ts\nsrc/x.test.ts\n");
  EXPECT_EQ(r.Ok({"test", "affected", "@snap:last", "@snap:last"}), "No changed files found\n");
}

TEST(Query, CallersOfAGoRepositoryAndTestsItAffects) {
  // util/latest_values.go holds "test_" in its name: a test for impact's
  // plain substring rule, not for test affected's naming rule.
  Repo r({{"go.mod", "module example.com/demo\n\ngo 1.21\n"},
          {"calc/calc.go", "package calc\n\nfunc Handler(n int) int {\n\treturn n + 1\n}\n"},
          {"calc/calc_test.go",
           "package calc\n\nimport \"testing\"\n\nfunc TestHandler(t *testing.T) {\n\tif Handler(1) != 2 {\n"
           "\t\tt.Fatal(\"bad\")\n\t}\n}\n"},
          {"main.go", "package main\n\nimport \"example.com/demo/calc\"\n\nfunc main() {\n\tprintln(calc.Handler(2))\n}\n"},
          {"util/latest_values.go",
           "package util\n\nimport \"example.com/demo/calc\"\n\nfunc Latest() int { return calc.Handler(0) }\n"}});
  r.Ok({"capture"});
  EXPECT_EQ(SortedAfterHeader(r.Ok({"query", "callers", "calc.Handler"})),
            "3 callers of Handler:\n  calc/calc_test.go:5\n  main.go:5\n  util/latest_values.go:4\n");
  EXPECT_EQ(r.Ok({"query", "dependents", "calc/calc.go"}),
            "2 dependents of calc/calc.go:\n  main.go\n  util/latest_values.go\n");
  EXPECT_EQ(r.Ok({"query", "impact", "calc/calc.go"}),
            "3 files affected by changes to calc/calc.go:\n\n  Source files:\n    [hop 1] main.go\n\n  Tests:\n"
            "    [hop 1] calc/calc_test.go\n    [hop 1] util/latest_values.go\n");

  r.Write("calc/calc.go", "package calc\n\nfunc Handler(n int) int {\n\treturn n + 2\n}\n");
  r.Ok({"capture"});
  EXPECT_EQ(r.Ok({"test", "affected", "@snap:prev", "@snap:last"}), "Affected test files (1):\ncalc/calc_test.go\n");
  EXPECT_EQ(r.Ok({"test", "affected", "@snap:last", "@snap:last"}), "No changed files found\n");
}

}  // namespace

namespace {

using namespace zovtest;

std::string Row(const std::string& ref, const std::string& id, const std::string& type, const std::string& files) {
  return fmt::format("{:<30}  {:<12}  {:<10}  {}\n", ref, id, type, files);
}

TEST(Listings, SnapshotsWithTheirRefs) {
  Repo r(kJsFiles);
  fs::create_directories(r.path() + "/.git/zov");
  EXPECT_EQ(r.Ok({"snapshot", "list", "--json"}), "[]\n");
  EXPECT_EQ(r.Ok({"snapshot", "list"}), "No snapshots found.\n");
  EXPECT_EQ(r.Ok({"changeset", "list"}), "No changesets found.\n");

  r.Ok({"capture"});
  // A second name for the captured snapshot, and a git snapshot without refs.
  r.Exec("INSERT INTO refs (name, target_id, target_kind, created_at, updated_at) "
         "SELECT 'a.first', target_id, target_kind, 0, 0 FROM refs WHERE name = 'snap.latest'");
  r.Ok({"changeset", "create", "--git-base", "HEAD", "--git-head", "HEAD"});
  std::string dir_id = r.Query("SELECT hex(target_id) FROM refs WHERE name = 'snap.latest'");
  std::string git_id = r.Query("SELECT hex(id) FROM nodes WHERE kind = 'Snapshot' AND payload LIKE '%\"git\"%'");
  std::transform(dir_id.begin(), dir_id.end(), dir_id.begin(), ::tolower);
  std::transform(git_id.begin(), git_id.end(), git_id.begin(), ::tolower);
  ASSERT_EQ(git_id.size(), 64u);

  std::string json_text = r.Ok({"snapshot", "list", "--json"});
  EXPECT_THAT(json_text, MatchesRegex("\\[\\{\"id\":\"[0-9a-f]{64}\",\"refs\":\\[.*\\],\"source_type\":\"git\","
                                      "\"file_count\":7\\},\\{.*\\}\\]\n"))
      << "newest first, keys in order";
  json list = json::parse(json_text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], git_id);
  EXPECT_EQ(list[0]["refs"], json::array());
  EXPECT_EQ(list[1]["id"], dir_id);
  EXPECT_EQ(list[1]["refs"], json({"a.first", "snap.latest"}));
  EXPECT_EQ(list[1]["source_type"], "directory");
  EXPECT_EQ(list[1]["file_count"], 7);

  std::string table = Row("REF", "ID", "TYPE", "FILES") + std::string(80, '-') + "\n" +
                      Row("-", git_id.substr(0, 12), "git", "7") +
                      Row("a.first, snap.latest", dir_id.substr(0, 12), "directory", "7");
  EXPECT_EQ(r.Ok({"snapshot", "list"}), table);
  auto deprecated = r.Run({"list", "snapshots"});
  EXPECT_EQ(deprecated.out, table);
}

TEST(Listings, SymbolsChangeSetsDumpAndIntent) {
  Repo r(kJsFiles);
  // An agent watcher active right now makes capture skip the analysis.
  fs::create_directories(r.path() + "/.git/zov");
  r.Write(".git/zov/mcp-session-t.json",
          "{\"updatedAt\": " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) +
              "}");
  r.Ok({"capture"});
  EXPECT_EQ(r.Ok({"list", "symbols", "@snap:last"}), "No symbols found. Run 'zov analyze symbols <snapshot-id>' first.\n");
  fs::remove(r.path() + "/.git/zov/mcp-session-t.json");
  r.Ok({"analyze", "symbols", "@snap:last"});
  std::string symbols = r.Ok({"list", "symbols", "@snap:last"});
  EXPECT_THAT(symbols, StartsWith("\nsrc/app.ts\n  function run()"));
  EXPECT_THAT(symbols, HasSubstr("\nsrc/x.ts\n  function handler(n: number)\n"));
  EXPECT_THAT(symbols, MatchesRegex("(.|\n)*\n\n[0-9]+ symbols in [0-9]+ files\n"));

  r.Write("src/x.ts", "export function handler(n: number): number {\n  return n + 2\n}\n"
                      "export function twice(n: number): number {\n  return handler(handler(n))\n}\n");
  r.Ok({"capture"});
  std::string cs = r.Query("SELECT lower(hex(target_id)) FROM refs WHERE name = 'cs.latest'");
  ASSERT_EQ(cs.size(), 64u);
  EXPECT_EQ(r.Ok({"changeset", "list"}),
            fmt::format("{:<64}  INTENT\n{}\n{}  (no intent)\n", "ID", std::string(80, '-'), cs));

  std::string dump_text = r.Ok({"dump", "@cs:last", "--json"});
  EXPECT_THAT(dump_text, StartsWith("{\n  \"changeset\": {\n    \"id\": \"" + cs + "\",\n    \"kind\": \"ChangeSet\","));
  json dump = json::parse(dump_text);
  ASSERT_TRUE(dump["edges"].is_array());
  EXPECT_EQ(dump["edges"][0]["type"], "MODIFIES");
  EXPECT_EQ(dump["edges"][0]["src"], cs);
  EXPECT_EQ(dump["nodes"].size(), dump["edges"].size());

  // The engine explains its choice; the sentence is stored and the simple
  // path then reads it back.
  std::string explained = r.Ok({"intent", "render", "@cs:last", "--explain-intent"});
  EXPECT_THAT(explained, MatchesRegex("Intent: [^\n]+\n  Template: [a-z_]+\n  Confidence: [0-9]+%\n(.|\n)*"));
  std::string sentence = explained.substr(8, explained.find('\n') - 8);
  EXPECT_EQ(r.Ok({"intent", "render", "@cs:last"}), "Intent: " + sentence + "\n");
  EXPECT_THAT(r.Ok({"changeset", "list"}), HasSubstr(cs + "  " + sentence + "\n"));
  // 0.5 is the simple path, which regenerates by the plain rules; any other
  // threshold takes the engine's path.
  std::string plain = r.Ok({"intent", "render", "@cs:last", "--regenerate"});
  std::string engine = r.Ok({"intent", "render", "@cs:last", "--regenerate", "--intent-confidence", "0.6"});
  EXPECT_THAT(plain, MatchesRegex("Intent: [^\n]+\n"));
  EXPECT_NE(plain, engine.substr(0, engine.find('\n') + 1));
  EXPECT_EQ(r.Ok({"intent", "render", "@cs:last", "--edit", "Fix the handler"}), "Intent: Fix the handler\n");
  EXPECT_EQ(r.Ok({"intent", "render", "@cs:last", "--explain-intent"}),
            "Intent: Fix the handler\n  Template: cached\n  Confidence: 100%\n  Reasoning: Previously saved intent\n");

  // A change set between a snapshot and itself has no edges.
  r.Ok({"changeset", "create", "@snap:last", "@snap:last"});
  json empty = json::parse(r.Ok({"dump", "@cs:last"}));
  EXPECT_TRUE(empty["edges"].is_null());
  EXPECT_TRUE(empty["nodes"].is_null());
  EXPECT_EQ(r.Run({"dump", "@snap:last"}).exit_code, 1);
}

// 220 files of 25 functions each: more than 5000 nodes (a Symbol a
// function) and edges (a DEFINES_IN each).
TEST(Listings, GraphExportPages) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 220; ++i) {
    std::string text;
    for (int k = 0; k < 25; ++k) text += fmt::format("export function g{}_{}() {{ return {} }}\n", i, k, k);
    files.emplace_back(fmt::format("g{}/f{}.js", i / 50, i), text);
  }
  Repo r(files);
  // A capture of this size may take a while on a loaded machine.
  auto captured = zov::Run({.argv = {kZov, "capture"}, .dir = r.path(), .env = [&] {
                              auto env = BaseEnv(r);
                              auto git = GitEnv(r);
                              env.insert(env.end(), git.begin(), git.end());
                              return env;
                            }(),
                            .timeout = std::chrono::seconds(300)});
  ASSERT_EQ(captured.exit_code, 0) << captured.err;

  auto page = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"graph", "export"});
    std::string out = r.Ok(args);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one compact line";
    return json::parse(out);
  };
  json first = page({"--limit", "2"});
  ASSERT_EQ(first["nodes"].size(), 1u);
  ASSERT_EQ(first["edges"].size(), 1u);
  EXPECT_TRUE(first["has_more_nodes"]);
  EXPECT_TRUE(first["has_more_edges"]);
  json second = page({"--limit", "2", "--node-cursor", first["node_cursor"].dump(), "--edge-cursor",
                      first["edge_cursor"].dump()});
  ASSERT_EQ(second["nodes"].size(), 1u);
  EXPECT_NE(second["nodes"][0]["id"], first["nodes"][0]["id"]);
  EXPECT_GT(second["node_cursor"], first["node_cursor"]);
  EXPECT_GT(second["edge_cursor"], first["edge_cursor"]);
  EXPECT_THAT(second["edges"][0]["id"].get<std::string>(), StartsWith("0x"));

  json one = page({"--limit", "1"});
  EXPECT_EQ(one["nodes"].size(), 1u) << "half of 1 is raised to 1";
  EXPECT_EQ(one["edges"].size(), 1u);
  EXPECT_EQ(one["nodes"], first["nodes"]);

  json all = page({"--limit", "0"});
  EXPECT_EQ(all["nodes"].size(), 5000u);
  EXPECT_EQ(all["edges"].size(), 5000u);
  EXPECT_TRUE(all["has_more_nodes"]);
  // Paging with the returned cursors walks the whole graph once.
  size_t nodes = all["nodes"].size(), edges = all["edges"].size();
  for (json p = all; p["has_more_nodes"] || p["has_more_edges"];) {
    p = page({"--limit", "0", "--node-cursor", p["node_cursor"].dump(), "--edge-cursor", p["edge_cursor"].dump()});
    nodes += p["nodes"].is_array() ? p["nodes"].size() : 0;
    edges += p["edges"].is_array() ? p["edges"].size() : 0;
    ASSERT_LE(nodes, 100000u);
  }
  EXPECT_EQ(std::to_string(nodes), r.Query("SELECT count(*) FROM nodes"));
  EXPECT_EQ(std::to_string(edges), r.Query("SELECT count(*) FROM edges"));
}

}  // namespace
