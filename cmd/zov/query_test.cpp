// zov analyze, query, test affected, the listings, dump, graph export and
// intent render on real JS/TS and Go repositories captured with zov capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

std::vector<std::string> GitEnv(const TempDir& d) {
  return {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.com", "GIT_COMMITTER_NAME=t",
          "GIT_COMMITTER_EMAIL=t@example.com", "GIT_CONFIG_NOSYSTEM=1", "HOME=" + d.path()};
}

void Git(const TempDir& d, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  zov::RunResult r = zov::Run({.argv = args, .dir = d.path(), .env = GitEnv(d)});
  ASSERT_TRUE(r.Ok()) << r.err;
}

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
};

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

TEST(Query, CallersDependentsAndImpactOfAJsRepository) {
  Repo r(kJsFiles);
  r.Ok({"capture"});

  std::string calls = r.Ok({"analyze", "calls", "@snap:last"});
  EXPECT_THAT(calls, StartsWith("Analyzing calls... "));
  EXPECT_THAT(calls, MatchesRegex("(.|\n)*\rAnalyzing calls... done\033\\[K\nFound [1-9][0-9]* imports, [1-9][0-9]* "
                                  "calls, [1-9][0-9]* test links\n"));
  EXPECT_THAT(r.Ok({"analyze", "deps", "@snap:last"}), HasSubstr("Analyzing calls... done"));
  EXPECT_THAT(r.Ok({"analyze", "symbols", "@snap:last"}), HasSubstr("\rAnalyzing symbols... done\033[K\nFound "));

  const std::string callers =
      "3 callers of handler:\n  src/app.ts:3\n  src/first.ts\n  src/x.test.ts:2\n";
  EXPECT_EQ(r.Ok({"query", "callers", "handler"}), callers);
  EXPECT_EQ(r.Ok({"query", "callers", "pkg.handler"}), callers) << "the part after the last dot is searched";
  EXPECT_EQ(r.Ok({"query", "callers", "handler", "--file", "src/x.ts"}), callers);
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
  r.Write("src/app.ts", std::string(kJsFiles[1].second) + "\nexport const extra = 1\n");
  r.Ok({"capture"});
  EXPECT_EQ(r.Ok({"query", "callers", "handler"}), callers);
}

TEST(Query, CallersOfAGoRepositoryAndTestsItAffects) {
  Repo r({{"go.mod", "module example.com/demo\n\ngo 1.21\n"},
          {"calc/calc.go", "package calc\n\nfunc Handler(n int) int {\n\treturn n + 1\n}\n"},
          {"calc/calc_test.go",
           "package calc\n\nimport \"testing\"\n\nfunc TestHandler(t *testing.T) {\n\tif Handler(1) != 2 {\n"
           "\t\tt.Fatal(\"bad\")\n\t}\n}\n"},
          {"main.go", "package main\n\nimport \"example.com/demo/calc\"\n\nfunc main() {\n\tprintln(calc.Handler(2))\n}\n"},
          {"util/latest_values.go", "package util\n\nfunc Latest() int { return 1 }\n"}});
  r.Ok({"capture"});
  std::string callers = r.Ok({"query", "callers", "calc.Handler"});
  EXPECT_THAT(callers, StartsWith("2 callers of Handler:\n"));
  EXPECT_THAT(callers, HasSubstr("\n  main.go:5\n"));
  EXPECT_THAT(callers, HasSubstr("\n  calc/calc_test.go:5\n"));

  r.Write("calc/calc.go", "package calc\n\nfunc Handler(n int) int {\n\treturn n + 2\n}\n");
  r.Ok({"capture"});
  EXPECT_EQ(r.Ok({"test", "affected", "@snap:prev", "@snap:last"}), "Affected test files (1):\ncalc/calc_test.go\n");
  EXPECT_EQ(r.Ok({"test", "affected", "@snap:last", "@snap:last"}), "No changed files found\n");
}

}  // namespace
