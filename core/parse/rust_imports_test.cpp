/*
 * Table tests for the Rust import, call-site and export extractors, all reached through
 * Parser::ExtractCalls. Imports are reduced to WantImport and call sites to WantCall, and each has
 * a PrintTo so gtest shows readable values when a case fails. A last test checks that AnalyzeFull
 * gives the same symbols and calls as running Parse and ExtractCalls separately.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"

namespace zov::core::parse {
namespace {

// named holds the keys of Import::Named in the order Named iterates. The cases expect ascending
// byte order, so Read comes before fs.
struct WantImport {
  std::string source, def;
  std::vector<std::string> named;
  bool relative;
  bool operator==(const WantImport&) const = default;
};
void PrintTo(const WantImport& w, std::ostream* os) {
  *os << "{" << w.source << ", " << w.def << ", {";
  for (const std::string& n : w.named) *os << n << " ";
  *os << "}, " << w.relative << "}";
}

struct WantCall {
  std::string name, object;
  bool method;
  bool operator==(const WantCall&) const = default;
};
void PrintTo(const WantCall& w, std::ostream* os) { *os << "{" << w.name << ", " << w.object << ", " << w.method << "}"; }

// Each Named key must map to itself, and Namespace must stay empty for every Rust import. These
// checks run inside the loop, so a failure names the import being stripped.
std::vector<WantImport> StripImports(const std::vector<Import>& in) {
  std::vector<WantImport> out;
  for (const Import& i : in) {
    WantImport w{i.Source, i.Default, {}, i.IsRelative};
    for (const auto& [k, v] : i.Named) {
      EXPECT_EQ(k, v);
      w.named.push_back(k);
    }
    EXPECT_EQ(i.Namespace, "");
    out.push_back(w);
  }
  return out;
}

TEST(RustImports, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<WantImport> want;
  };
  // The nested-group case traces addRustGroupLeaves: b and g are path segments, e is an alias and
  // * is a wildcard, which leaves c, d and f. The renaming case expects a whole import with empty
  // source and default.
  const std::vector<Case> cases = {
      {"a path", "use std::collections::HashMap;",
       {{"std::collections::HashMap", "std", {"HashMap"}, false}}},
      {"a group", "use std::collections::{HashMap, HashSet};",
       {{"std::collections::{HashMap, HashSet}", "std", {"HashMap", "HashSet"}, false}}},
      {"a wildcard", "use std::io::*;", {{"std::io::*", "std", {}, false}}},
      {"crate, super and self are relative",
       "use crate::models::User;\nuse super::util;\nuse self::parser::parse;",
       {{"crate::models::User", "crate", {"User"}, true}, {"super::util", "super", {"util"}, true},
        {"self::parser::parse", "self", {"parse"}, true}}},
      {"a single name", "use serde;", {{"serde", "serde", {}, false}}},
      {"a group under crate", "use crate::{config, db};", {{"crate::{config, db}", "crate", {"config", "db"}, true}}},
      {"a renaming has no source", "use std::fmt::Result as FmtResult;", {{"", "", {}, false}}},
      {"pub use is an import", "pub use crate::api::Client;", {{"crate::api::Client", "crate", {"Client"}, true}}},
      {"extern crate ignores its alias", "extern crate serde_json as json;", {{"serde_json", "serde_json", {}, false}}},
      {"a module in another file", "mod network;", {{"mod:network", "network", {}, true}}},
      {"an inline module is no import", "mod network { }", {}},
      {"a use inside a function body", "fn f() { use std::mem; }", {{"std::mem", "std", {"mem"}, false}}},
      {"a group holding paths keeps its source", "use std::{fs, io::Read};",
       {{"std::{fs, io::Read}", "std", {"Read", "fs"}, false}}},
      {"nested groups give every leaf", "use a::{b::{c, d as e}, f, g::*};", {{"a::{b::{c, d as e}, f, g::*}", "a", {"c", "d", "f"}, false}}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ParsedCalls calls = p.ExtractCalls(c.source, "rs");
    EXPECT_EQ(StripImports(calls.Imports), c.want) << c.source;
    // No case is expected to export anything unless its source starts with pub. pub use itself is
    // not an exportable item type, so this only rules out stray exports.
    EXPECT_TRUE(calls.Exports.empty() || c.source.starts_with("pub")) << c.source;
  }
}

// Only the mod declaration yields an import; fn x does not. mod tests; is 10 characters on the
// second row, so its range runs from column 0 to column 10.
TEST(RustImports, RangeIsTheDeclaration) {
  Parser p = NewParser();
  ParsedCalls c = p.ExtractCalls("fn x() {}\nmod tests;\n", "rust");
  ASSERT_EQ(c.Imports.size(), 1u);
  EXPECT_EQ(c.Imports[0].Range, (Range{{1, 0}, {1, 10}}));
}

TEST(RustCallSites, Table) {
  struct Case {
    const char* why;
    std::string body;
    std::vector<WantCall> want;
  };
  // self.run() gets receiver (expr) because self is not an identifier node. In the parenthesised
  // case the outer call, with an empty name, precedes get_handler because the walk is pre-order.
  const std::vector<Case> cases = {
      {"a plain call", "foo(1);", {{"foo", "", false}}},
      {"a path call", "Vec::new();", {{"Vec::new", "", false}}},
      {"a method on a variable", "v.push(1);", {{"push", "v", true}}},
      {"self and chains are expressions", "self.run(); a.b.c();", {{"run", "(expr)", true}, {"c", "(expr)", true}}},
      {"outer call first", "iter.map(f).collect();", {{"collect", "(expr)", true}, {"map", "iter", true}}},
      {"turbofish leaves the callee empty", "parse::<u32>(s);", {{"", "", false}}},
      {"a parenthesised callee", "(get_handler())(x);", {{"", "", false}, {"get_handler", "", false}}},
      {"a macro", "println!(x);", {{"println!", "", false}}},
      {"a macro named by a path", "log::info!(x);", {{"", "", false}}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<WantCall> got;
    // Each body is wrapped in a function so the calls parse as statements.
    for (const CallSite& s : p.ExtractCalls("fn t() { " + c.body + " }", "rs").Calls) {
      got.push_back({s.CalleeName, s.CalleeObject, s.IsMethodCall});
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST(RustExports, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<std::string> want;
  };
  // Exports come in source order. In the impl case, new is listed once even though two impls
  // declare it.
  const std::vector<Case> cases = {
      {"any visibility form", "pub fn a() {}\npub(crate) struct B;\npub mod c {}\npub(super) const D: u8 = 1;",
       {"a", "B", "c", "D"}},
      {"no modifier, no export", "fn a() {}\nstruct B;", {}},
      {"methods of impl blocks, once each", "impl A { pub fn new() {} }\nimpl B { pub fn new() {} }", {"new"}},
      {"items inside private modules count", "mod m { pub trait T {} pub type X = u8; pub enum E {} }", {"T", "X", "E"}},
      {"re-exports and fields are not names", "pub use a::b;\nstruct S { pub f: u8 }", {}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(p.ExtractCalls(c.source, "rs").Exports, c.want) << c.source;
  }
}

TEST(RustAnalysis, AnalyzeFullIsParseAndExtractCalls) {
  // The fmt method has no pub and write! is a macro, so struct P is the only export.
  const std::string src = "use std::fmt;\npub struct P;\nimpl fmt::Display for P {\n  fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result { write!(f, \"p\") }\n}\n";
  Parser p = NewParser();
  FullAnalysis a = p.AnalyzeFull(src, "rs");
  EXPECT_EQ(a.Symbols, p.Parse(src, "rs").Symbols);
  EXPECT_EQ(a.Calls, p.ExtractCalls(src, "rs"));
  EXPECT_EQ(a.Calls.Exports, std::vector<std::string>{"P"});
}

}  // namespace
}  // namespace zov::core::parse
