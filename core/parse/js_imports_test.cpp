/*
 * Checks JavaScript import, call and export extraction through Parser::ExtractCalls and
 * AnalyzeFull. Show flattens each Import and CallSite into a string, so a case lists whole
 * expectations in order; the table covers specifier forms, require and dynamic import, re-exports
 * and member chains. Later tests pin ranges, dispatch by language key, agreement of the one-walk
 * analysis with the separate extractors, and a 20000-link member chain.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"

namespace zov::core::parse {
namespace {

// A compact view of an import for table comparison: "source|default|namespace|
// local=imported,...|rel" (rel or pkg).
std::string Show(const Import& i) {
  std::string named;
  // Named is iterated in its container's order, which expected strings such as "a=d,c=b" follow.
  for (const auto& [local, imported] : i.Named) named += (named.empty() ? "" : ",") + local + "=" + imported;
  return i.Source + "|" + i.Default + "|" + i.Namespace + "|" + named + "|" + (i.IsRelative ? "rel" : "pkg");
}

// "object.name" for method calls, "name" for plain ones.
std::string Show(const CallSite& c) { return c.IsMethodCall ? c.CalleeObject + "." + c.CalleeName : c.CalleeName; }

template <typename T>
std::vector<std::string> ShowAll(const std::vector<T>& v) {
  std::vector<std::string> out;
  // Show is picked by overload on T, so ShowAll serves both imports and call sites.
  for (const T& x : v) out.push_back(Show(x));
  return out;
}

TEST(JSImports, Table) {
  struct Case {
    const char* why;
    std::string source;
    // Each list is compared whole and in order; {} expects nothing.
    std::vector<std::string> imports, calls, exports;
  };
  const std::vector<Case> cases = {
      {"default and aliased named import", "import React, { useState as useS } from 'react';",
       {"react|React||useS=useState|pkg"}, {}, {}},
      {"namespace import", "import * as path from 'path'", {"path||path||pkg"}, {}, {}},
      {"side-effect import", "import './polyfill'", {"./polyfill||||rel"}, {}, {}},
      {"named imports, later local name replaces", "import { a, b as c, d as a } from \"m\"",
       {"m|||a=d,c=b|pkg"}, {}, {}},
      {"string-literal import name keeps only the alias", "import { 'x-y' as z } from 'm'", {"m|||z=z|pkg"}, {}, {}},
      {"require gives an import and a call", "const fs = require('fs')", {"fs||||pkg"}, {"require"}, {}},
      {"dynamic import with a variable: empty source, no call", "await import(modName)", {"||||pkg"}, {}, {}},
      {"dynamic import of a literal", "import('./lazy.js').then(m => m)", {"./lazy.js||||rel"}, {"(call).then"}, {}},
      {"require of a template string has no source", "require(`./${x}`)", {"||||pkg"}, {"require"}, {}},
      {"re-export", "export { a, b as c } from './x'", {"./x||||rel"}, {}, {"a", "b"}},
      {"export everything", "export * from '../all'", {"../all||||rel"}, {}, {}},
      {"export listed once", "export function f() {}\nexport { f }", {}, {}, {"f"}},
      {"default export of a string is an import", "export default 'text';", {"text||||pkg"}, {}, {}},
      {"exports of declarations", "export class K {}\nexport const u = 1, { v } = cfg;\nexport default handler;",
       {}, {}, {"K", "u", "cfg", "handler"}},
      {"anonymous default function and generators export nothing",
       "export default function () {}\nexport function* g() {}\nexport * as ns from 'n'", {"n||||pkg"}, {}, {}},
      {"outer call before calls in its arguments", "x(a.b())", {}, {"x", "a.b"}, {}},
      {"call of a call: only the inner one", "f()()", {}, {"f"}, {}},
      {"member chains", "a.b.c(); this.store.get(); fetch(url).then(); super.init(); obj.#p(); h[k]();",
       {}, {"a.c", "this.get", "(call).then", "fetch", ".init", "obj."}, {}},
      {"parenthesised callees", "(fn)(1); (function () {})();", {}, {"fn", ""}, {}},
      {"relative means a leading dot or slash", "import a from '/opt/a'; import b from '.env'; import c from 'node:fs'",
       {"/opt/a|a|||rel", ".env|b|||rel", "node:fs|c|||pkg"}, {}, {}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The "js" key selects the JavaScript extractors; each case is parsed fresh.
    ParsedCalls got = p.ExtractCalls(c.source, "js");
    EXPECT_EQ(ShowAll(got.Imports), c.imports) << c.source;
    EXPECT_EQ(ShowAll(got.Calls), c.calls) << c.source;
    EXPECT_EQ(got.Exports, c.exports) << c.source;
  }
}

TEST(JSImports, RangesAreOfTheStatementOrCall) {
  Parser p = NewParser();
  ParsedCalls got = p.ExtractCalls("const fs = require('fs')\nimport x from 'y';", "ts");
  ASSERT_EQ(got.Calls.size(), 1u);
  // The call spans row 0 from column 11 to 24, that is require('fs') without "const fs = ".
  EXPECT_EQ(got.Calls[0].Range, (Range{{0, 11}, {0, 24}}));
  ASSERT_EQ(got.Imports.size(), 2u);
  // The import made from require takes the call's range, since parseCallImport uses the call node.
  EXPECT_EQ(got.Imports[0].Range, got.Calls[0].Range);
  // An import statement's range covers the whole statement with its semicolon, 18 columns.
  EXPECT_EQ(got.Imports[1].Range, (Range{{1, 0}, {1, 18}}));
}

TEST(JSImports, DispatchByKey) {
  // Python, PHP and C# reach the generic extractors and find nothing; SQL
  // runs none; the call table's other rows are still empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"py", "import os\nos.path.join('a')\n"},
      {"php", "<?php require 'x.php'; foo();\n"},
      {"cs", "using System; class C { void M() { F(); } }\n"},
      {"sql", "SELECT f(1);\n"},
  };
  Parser p = NewParser();
  for (const auto& [key, src] : cases) {
    SCOPED_TRACE(key);
    // An empty ParsedCalls means no imports, calls or exports at all.
    EXPECT_EQ(p.ExtractCalls(src, key), ParsedCalls{});
  }
  // Unknown keys are JavaScript.
  EXPECT_EQ(p.ExtractCalls("require('a')", "JS").Imports.size(), 1u);
  // The "tsx" key also reaches the JavaScript extractors.
  EXPECT_EQ(p.ExtractCalls("require('a')", "tsx").Imports.size(), 1u);
}

TEST(JSImports, AnalyzeFullIsParseAndExtractCalls) {
  // AnalyzeFull feeds all lists from one walk; the separate extractors must agree.
  const std::string src = R"js(
import { a } from './a';
import * as ns from "ns";
const fs = require('fs'), lazy = () => import('./lazy');
export function run() { return a.go(fs.readFileSync(x)).then(v => v); }
export class K extends Base { constructor(y) { super(y); this.k = f()(); } get z() { return 1; } }
export { run as go, K };
export default function () { (function () {})(); }
for (let i = 0; i < n; i++) { const inner = function named() {}; }
)js";
  Parser p = NewParser();
  FullAnalysis full = p.AnalyzeFull(src, "ts");
  EXPECT_EQ(full.Symbols, p.Parse(src, "ts").Symbols);
  // The one-walk lists must equal those of the separate extraction.
  EXPECT_EQ(full.Calls, p.ExtractCalls(src, "ts"));
  // run and K are each exported twice but listed once; "run as go" exports the local name run, and
  // the anonymous default function exports nothing.
  EXPECT_EQ(full.Calls.Exports, (std::vector<std::string>{"run", "K"}));
  // The four are './a', "ns", require('fs') and the dynamic import('./lazy').
  EXPECT_EQ(full.Calls.Imports.size(), 4u);
  EXPECT_GE(full.Symbols.size(), 8u);
}

TEST(JSImports, LongMemberChainDoesNotRecurse) {
  // a.p.p.p....() nests one member_expression per link.
  std::string src = "a";
  // Each ".p" adds one nested member_expression, so the chain is 20000 levels deep.
  for (int i = 0; i < 20000; i++) src += ".p";
  src += "();";
  Parser p = NewParser();
  ParsedCalls got = p.ExtractCalls(src, "js");
  ASSERT_EQ(got.Calls.size(), 1u);
  // The leftmost name is the object and the last property is the name.
  EXPECT_EQ(got.Calls[0].CalleeObject, "a");
  EXPECT_EQ(got.Calls[0].CalleeName, "p");
}

}  // namespace
}  // namespace zov::core::parse
