/*
 * Tests the TESTS and CALLS edge writers against a graph database fixture. Each test builds an
 * analysisTree from path and source pairs, runs writeTestsEdges or writeCallsEdges inside a
 * transaction, then reads edges back by file id and maps the ids to paths. CALLS edges are checked
 * together with their Symbol context node, whose payload must agree with the edge's ends. Some
 * tests empty the edges table between runs so one rule set's output doesn't mix with another's, or
 * add a temporary trigger that aborts inserts to drive the write-failure paths.
 */
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/cas/cas.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"
#include "engine/graph/test_util.h"
#include "engine/snapshot/analysis.h"
#include "engine/snapshot/analysis_testing.h"

namespace zov::engine::snapshot {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::analysisTree;

using Sources = std::vector<std::pair<std::string, std::string>>;
using PathSet = std::set<std::string>;

// TESTS edges carry this id as their At field, and testedBy asserts it on every edge read back.
const std::string kSnapshot = core::cas::NodeID("Snapshot", {{"rootHash", "test"}});

// One call site as stored: the CALLS edge's target and its context node.
struct storedCall {
  std::string callee;
  std::string calleeName;
  int line = 0;
  // Ordering uses callee and line only, so that callsFrom's sort gives ElementsAre a fixed order;
  // equality still compares calleeName too.
  bool operator<(const storedCall& o) const { return std::tie(callee, line) < std::tie(o.callee, o.line); }
  bool operator==(const storedCall&) const = default;
};

class PairingTest : public graph::testing::GraphTest {
 protected:
  void writeTests(const analysisTree& t, const analysisRules& rules = {}) {
    graph::Tx tx = db_.BeginTx();
    writeTestsEdges(tx, kSnapshot, t.files, t.byPath, t.importGraph, rules);
    tx.Commit();
  }

  void writeCalls(const analysisTree& t, const analysisRules& rules = {}) {
    graph::Tx tx = db_.BeginTx();
    writeCallsEdges(tx, t.files, t.byPath, t.importGraph, t.indices, nullptr, rules);
    tx.Commit();
  }

  // An id outside the tree becomes a readable marker, so a stray edge shows up in the failure
  // message instead of failing the lookup.
  std::string pathOf(const analysisTree& t, const std::string& id) const {
    for (const fileInfo& f : t.files) {
      if (f.id == id) return f.path;
    }
    return "<unknown " + id + ">";
  }

  // Returns a set, so neither edge order nor an edge reached by more than one pairing route
  // affects the comparison.
  PathSet testedBy(const analysisTree& t, const std::string& test) {
    PathSet out;
    for (const graph::Edge& e : graph::GetEdges(db_, t.file(test).id, "TESTS")) {
      EXPECT_EQ(e.At, kSnapshot);
      out.insert(pathOf(t, e.Dst));
    }
    return out;
  }

  // The CALLS edges leaving caller, each with its context call site.
  std::vector<storedCall> callsFrom(const analysisTree& t, const std::string& caller) {
    std::vector<storedCall> out;
    for (const graph::Edge& e : graph::GetEdges(db_, t.file(caller).id, "CALLS")) {
      // A CALLS edge's At is the id InsertNode returned for the call site, so it must resolve to a
      // stored Symbol node.
      std::optional<graph::Node> site = graph::GetNode(db_, e.At);
      EXPECT_TRUE(site.has_value()) << "CALLS context is a stored node";
      if (!site) continue;
      EXPECT_EQ(site->Kind, "Symbol");
      EXPECT_EQ(site->Payload.at("callerFile"), caller);
      EXPECT_EQ(site->Payload.at("calleeFile"), pathOf(t, e.Dst));
      out.push_back({pathOf(t, e.Dst), site->Payload.at("calleeName"), site->Payload.at("line").get<int>()});
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  PathSet calleesOf(const analysisTree& t, const std::string& caller) {
    PathSet out;
    for (const storedCall& c : callsFrom(t, caller)) out.insert(c.callee);
    return out;
  }

  // Only call-site nodes carry callerFile; the bool adds 0 or 1 per Symbol node.
  size_t callSiteCount() {
    size_t n = 0;
    for (const graph::Node& node : graph::GetNodesByKind(db_, "Symbol")) n += node.Payload.contains("callerFile");
    return n;
  }
};

// a_test.go pairs with the Go files of pkg/ except itself and the other test file; notes.ts isn't
// Go and other/d.go lies in another directory.
TEST_F(PairingTest, GoTestPairsWithEverySiblingSourceFile) {
  analysisTree t = analysisTree::Of({
      {"pkg/a.go", "package pkg\n"},
      {"pkg/a_test.go", "package pkg\n\nimport \"testing\"\n"},
      {"pkg/b.go", "package pkg\n"},
      {"pkg/helpers_test.go", "package pkg\n"},
      {"pkg/c.go", "package pkg\n"},
      {"pkg/notes.ts", "export const x = 1;\n"},
      {"other/d.go", "package other\n"},
  });
  writeTests(t);
  EXPECT_EQ(testedBy(t, "pkg/a_test.go"), (PathSet{"pkg/a.go", "pkg/b.go", "pkg/c.go"}));
}

// The walk goes app.test.ts to a, b and c, where c's import of a is already visited, and through
// fixtures.ts, a test file left unpaired, on to d. Nothing imports e.
TEST_F(PairingTest, TestReachesEverySourceThroughImportsButPairsNoTestFile) {
  analysisTree t = analysisTree::Of({
      {"src/app.test.ts", "import { a } from './a';\nimport { fixture } from '../test/fixtures';\n"},
      {"src/a.ts", "import { b } from './b';\nexport const a = 1;\n"},
      {"src/b.ts", "import { c } from './c';\nexport const b = 1;\n"},
      {"src/c.ts", "import { a } from './a';\nexport const c = 1;\n"},  // a cycle back to a
      {"test/fixtures.ts", "import { d } from '../src/d';\nexport const fixture = 1;\n"},
      {"src/d.ts", "export const d = 1;\n"},
      {"src/e.ts", "export const e = 1;\n"},
  });
  writeTests(t);
  EXPECT_EQ(testedBy(t, "src/app.test.ts"), (PathSet{"src/a.ts", "src/b.ts", "src/c.ts", "src/d.ts"}));
  EXPECT_EQ(testedBy(t, "test/fixtures.ts"), (PathSet{"src/d.ts"}));
  EXPECT_THAT(testedBy(t, "src/a.ts"), IsEmpty()) << "only test files pair";
}

// The database persists across loop iterations, so each case empties the edges table before
// writing.
TEST_F(PairingTest, RustIntegrationTestFallsBackToFileNames) {
  Sources base = {
      {"src/lib.rs", "pub mod net;\n"},
      {"src/net.rs", "pub fn connect() {}\n"},
      {"src/a/net.rs", "pub fn connect() {}\n"},
      {"net.rs", "pub fn connect() {}\n"},
      {"other/net.rs", "pub fn connect() {}\n"},
  };
  struct {
    std::string test;
    PathSet want;
    std::string why;
  } cases[] = {
      {"use mycrate::net::connect;\n#[test]\nfn t() { connect(); }\n",
       {"src/net.rs", "net.rs", "other/net.rs"},
       "no import reaches a source file: every net.rs not below src/, and src/net.rs"},
      {"use super::other::net;\n", {"other/net.rs"}, "an import reached a source file: no fallback"},
  };
  // In the first case the crate-name import resolves to no file, so the name fallback decides. In
  // the second, other/net.rs is reached by import, which suppresses the fallback.
  for (const auto& c : cases) {
    Sources sources = base;
    sources.push_back({"tests/net.rs", c.test});
    analysisTree t = analysisTree::Of(sources);
    graph::Tx tx = db_.BeginTx();
    tx.Exec("DELETE FROM edges");
    writeTestsEdges(tx, kSnapshot, t.files, t.byPath, t.importGraph);
    tx.Commit();
    EXPECT_EQ(testedBy(t, "tests/net.rs"), c.want) << c.why;
  }
}

// The trigger aborts every TESTS insert. Default rules swallow the failure, while separateCallPass
// makes it fatal, wrapped with the "inserting TESTS edge" context.
TEST_F(PairingTest, FailedTestsWriteIsSkippedUnlessTheRulesMakeItFatal) {
  analysisTree t = analysisTree::Of({{"a.go", "package a\n"}, {"a_test.go", "package a\n"}});
  graph::Tx tx = db_.BeginTx();
  tx.Exec(
      "CREATE TEMP TRIGGER refuse_tests BEFORE INSERT ON edges WHEN NEW.type = 'TESTS' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_NO_THROW(writeTestsEdges(tx, kSnapshot, t.files, t.byPath, t.importGraph));
  try {
    writeTestsEdges(tx, kSnapshot, t.files, t.byPath, t.importGraph, analysisRules::separateCallPass());
    ADD_FAILURE() << "expected an error";
  } catch (const Error& e) {
    EXPECT_THAT(e.Message(), HasSubstr("inserting TESTS edge: "));
    EXPECT_THAT(e.Message(), HasSubstr("refused"));
  }
}

// x is no import alias, so x.Close() gets only directory declarations: a.go's F.Close by its
// method suffix, b.go's Close and c.go's own C.Close. store.Open() adds s.go through the alias and
// b.go's Open. The last line relies on b.go's single edge keeping x.Close() as context, because
// that call comes first. fmt isn't imported, so fmt.Println() gets no target.
TEST_F(PairingTest, GoCallsByImportBindingExportsAndDirectoryDeclarations) {
  analysisTree t = analysisTree::Of({
      {"pkg/a.go", "package pkg\n\ntype F struct{}\n\nfunc (f *F) Close() error { return nil }\n"},
      {"pkg/b.go", "package pkg\n\nfunc Close() {}\n\nfunc Open() {}\n"},
      {"pkg/c.go",
       "package pkg\n\nimport \"example.com/m/internal/store\"\n\ntype C struct{}\n\nfunc (c C) Close() {}\n\n"
       "func run(x *F) {\n\tx.Close()\n\tstore.Open()\n\tfmt.Println()\n}\n"},
      {"pkg/d.go", "package pkg\n\nfunc Other() {}\n"},
      {"internal/store/s.go", "package store\n\nfunc Open() {}\n\nfunc helper() {}\n"},
  });
  writeCalls(t);
  EXPECT_EQ(calleesOf(t, "pkg/c.go"), (PathSet{"pkg/a.go", "pkg/b.go", "pkg/c.go", "internal/store/s.go"}))
      << "x.Close() hits the directory's Close declarations, the caller's method included; store.Open() "
         "hits the package exporting Open and the directory's own Open";
  for (const storedCall& c : callsFrom(t, "pkg/c.go")) {
    EXPECT_EQ(c.calleeName, c.callee == "internal/store/s.go" ? "Open" : "Close") << c.callee;
  }
}

// Under separateCallPass, Close() reaches only c.go's own export, which addExporter skips because
// c.go is the caller, and x.Close() has no alias. Without directory declarations and self calls,
// nothing remains.
TEST_F(PairingTest, SeparatePassSkipsDirectoryDeclarationsAndSelfCalls) {
  Sources sources = {
      {"pkg/a.go", "package pkg\n\nfunc (f *F) Close() {}\n"},
      {"pkg/c.go", "package pkg\n\nfunc Close() {}\n\nfunc run() {\n\tx.Close()\n\tClose()\n}\n"},
      {"web/app.ts", "function local() {}\nlocal();\n"},
  };
  analysisTree t = analysisTree::Of(sources);
  writeCalls(t, analysisRules::separateCallPass());
  EXPECT_THAT(calleesOf(t, "pkg/c.go"), IsEmpty());
  EXPECT_THAT(calleesOf(t, "web/app.ts"), IsEmpty());
  // No edges were written by the first run, so reusing the table is enough to check the default
  // rules in isolation.
  writeCalls(t);
  EXPECT_EQ(calleesOf(t, "pkg/c.go"), (PathSet{"pkg/a.go", "pkg/c.go"}));
  EXPECT_EQ(calleesOf(t, "web/app.ts"), (PathSet{"web/app.ts"})) << "a call into the own file is a self-edge";
}

// Stored lines are zero-based rows: g() on the sixth line is row 5. A later call into the same
// file, such as h(), shares g's edge instead of adding a second one.
TEST_F(PairingTest, ScriptCallsFollowImportBindingsAndDropMethodCalls) {
  analysisTree t = analysisTree::Of({
      {"src/app.ts",
       "import { f as g, h } from './util';\nimport api from './api';\nimport React from 'react';\n"
       "import { Button } from '@acme/ui';\nimport { Icon } from '@acme/ui/icon';\n"
       "g();\nh();\napi.get();\nReact();\nButton();\nIcon();\nunknown();\n"},
      {"src/util.ts", "export function f() {}\nexport function h() {}\n"},
      {"src/api.ts", "export default { get() {} };\n"},
      {"packages/ui/package.json", R"({"name": "@acme/ui", "main": "index.ts"})"},
      {"packages/ui/index.ts", "export function Button() {}\n"},
      {"packages/ui/icon.ts", "export function Icon() {}\n"},
  });
  // api.get() is a method call, which script binding drops. React and unknown() bind to nothing in
  // the snapshot, and Icon's subpath isn't resolved under the default rules.
  writeCalls(t);
  EXPECT_THAT(callsFrom(t, "src/app.ts"),
              ElementsAre(storedCall{"packages/ui/index.ts", "Button", 9}, storedCall{"src/util.ts", "g", 5}))
      << "g under its local alias; api.get() has no target; React is outside the snapshot";

  // Emptying the edges keeps the first run's edges out of the second pass's result.
  graph::Tx tx = db_.BeginTx();
  tx.Exec("DELETE FROM edges");
  tx.Commit();
  writeCalls(t, analysisRules::separateCallPass());
  EXPECT_EQ(calleesOf(t, "src/app.ts"), (PathSet{"packages/ui/index.ts", "packages/ui/icon.ts", "src/util.ts"}))
      << "the separate pass finds @acme/ui/icon as a workspace subpath";
}

// The import takes row 0, so the loop's row numbers match the stored rows: f() sits at rows 10 and
// 20.
TEST_F(PairingTest, TwoCallSitesGiveTwoNodesAndOneEdgeWithTheFirstAsContext) {
  std::string caller = "import { f } from './lib';\n";
  for (int row = 1; row <= 20; row++) caller += (row == 10 || row == 20) ? "f();\n" : "\n";
  analysisTree t = analysisTree::Of({{"a.ts", caller}, {"lib.ts", "export function f() {}\n"}});
  writeCalls(t);
  // Both call sites give one edge between a.ts and lib.ts, and its context is the first site at
  // row 10.
  EXPECT_THAT(callsFrom(t, "a.ts"), ElementsAre(storedCall{"lib.ts", "f", 10}));
  EXPECT_EQ(callSiteCount(), 2u);

  // Rerunning writes identical payloads, so the node count staying at 2 shows that call-site node
  // ids depend on content alone.
  writeCalls(t);
  EXPECT_EQ(callSiteCount(), 2u) << "the same call sites map to the same nodes";
}

// Run() resolves through the export index, whose last writer in collection order wins. Here
// web/run.ts follows svc/run.go, so a TypeScript file is picked for a Go caller.
TEST_F(PairingTest, PlainCallsGoToTheLastExporterWhateverItsLanguage) {
  Sources sources = {
      {"svc/run.go", "package svc\n\nfunc Run() {}\n"},
      {"web/run.ts", "export function Run() {}\n"},
      {"cmd/main.go", "package main\n\nfunc main() {\n\tRun()\n}\n"},
      {"app/job.rb", "class Job\n  def go\n    Builder.build(1)\n  end\nend\n"},
      {"app/builder.rb", "class Builder\n  def self.build(n)\n  end\nend\n"},
  };
  analysisTree t = analysisTree::Of(sources);
  writeCalls(t);
  EXPECT_EQ(calleesOf(t, "cmd/main.go"), (PathSet{"web/run.ts"}));
  EXPECT_EQ(calleesOf(t, "app/job.rb"), (PathSet{"app/builder.rb"})) << "Ruby calls go by exported names";

  // Swapping the two Run files makes svc/run.go the last exporter. The separate pass also turns
  // off Ruby's export lookup, and Builder.build(1) has no import binding to fall back on.
  std::swap(sources[0], sources[1]);
  analysisTree swapped = analysisTree::Of(sources);
  graph::Tx tx = db_.BeginTx();
  tx.Exec("DELETE FROM edges");
  tx.Commit();
  writeCalls(swapped, analysisRules::separateCallPass());
  EXPECT_EQ(calleesOf(swapped, "cmd/main.go"), (PathSet{"svc/run.go"}));
  EXPECT_THAT(calleesOf(swapped, "app/job.rb"), IsEmpty()) << "the separate pass binds Ruby calls by imports";
}

// Rows: connect() 3, net::connect() 4, helper() 5. Both connect calls find src/net.rs among
// main.rs's resolved imports, so other.rs, the last exporter, is never tried. helper isn't
// exported by net.rs, so the export index gives other.rs and the caller's own declaration adds a
// self-edge. Vec::new() resolves to nothing.
TEST_F(PairingTest, RustCallsPreferImportedModules) {
  analysisTree t = analysisTree::Of({
      {"src/main.rs",
       "use crate::net::connect;\n\nfn main() {\n    connect();\n    net::connect();\n    helper();\n    Vec::new();\n}\n\n"
       "fn helper() {}\n"},
      {"src/net.rs", "pub fn connect() {}\n"},
      {"src/other.rs", "pub fn connect() {}\npub fn helper() {}\n"},
  });
  writeCalls(t);
  EXPECT_THAT(callsFrom(t, "src/main.rs"),
              ElementsAre(storedCall{"src/main.rs", "helper", 5}, storedCall{"src/net.rs", "connect", 3},
                          storedCall{"src/other.rs", "helper", 5}))
      << "connect from the imported module, not the last exporter; helper by export and by declaration";
}

// The trigger refuses only CALLS edges. Each refused site is swallowed, so the call returns
// normally and the progress callback still sees every file counted from 1, b.ts included though it
// has no calls.
TEST_F(PairingTest, FailedCallWritesAreSkipped) {
  analysisTree t = analysisTree::Of({{"a.ts", "import { f } from './b';\nf();\n"}, {"b.ts", "export function f() {}\n"}});
  std::vector<std::string> seen;
  ProgressFunc progress = [&](int done, int total, const std::string& path) {
    seen.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + path);
  };
  graph::Tx tx = db_.BeginTx();
  tx.Exec(
      "CREATE TEMP TRIGGER refuse_calls BEFORE INSERT ON edges WHEN NEW.type = 'CALLS' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_NO_THROW(writeCallsEdges(tx, t.files, t.byPath, t.importGraph, t.indices, &progress));
  tx.Commit();
  EXPECT_THAT(seen, ElementsAre("1/2 a.ts", "2/2 b.ts"));
  EXPECT_THAT(calleesOf(t, "a.ts"), IsEmpty());
}

}  // namespace
}  // namespace zov::engine::snapshot
