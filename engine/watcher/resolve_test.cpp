/*
 * Table tests for parserLang and resolveImport over an in-memory FileMap. Files builds the map,
 * Imp builds an import, and each case checks which path, if any, resolveImport returns. The Rust
 * and relative-import tests check a preference order: they fill the map with every candidate and
 * erase the expected winner after each check, so each later entry must be the next choice once the
 * earlier ones are gone.
 */
#include "engine/watcher/resolve.h"

#include <gtest/gtest.h>

namespace zov::engine::watcher {
namespace {

// Values are "id:" plus the path, but the Go test expects bare paths back, so resolveImport
// returns the map's key rather than its value.
FileMap Files(std::initializer_list<std::string> paths) {
  FileMap m;
  for (const auto& p : paths) m[p] = "id:" + p;
  return m;
}

// Only Source and IsRelative are set; relative defaults to false, so an import is a package import
// unless stated.
core::parse::Import Imp(std::string source, bool relative = false) {
  core::parse::Import i;
  i.Source = std::move(source);
  i.IsRelative = relative;
  return i;
}

// The extension decides: .tsx gives "ts", while Markdown, JSON, C and extensionless names give the
// empty code.
TEST(ParserLang, MapsLanguageWordsToParserCodes) {
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {
      {"a/b.py", "py"}, {"x.rb", "rb"},  {"src/lib.rs", "rs"}, {"P.cs", "cs"},    {"m.go", "go"},
      {"a.js", "js"},   {"a.tsx", "ts"}, {"i.php", "php"},     {"q.sql", "sql"},  {"README.md", ""},
      {"c.json", ""},   {"Makefile", ""}, {"a.c", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parserLang(c.name), c.code) << c.name;
}

TEST(ResolveImport, GoTriesEverShorterTailsAndNeverTheOwnDirectory) {
  struct Case {
    FileMap files;
    const char* want;  // "" for none
    const char* why;
  } cases[] = {
      {Files({"x/a/b/util/u.go", "y/b/util/v.go", "util/w.go"}), "x/a/b/util/u.go", "whole source first"},
      {Files({"y/b/util/v.go", "util/w.go"}), "y/b/util/v.go", "then b/util"},
      {Files({"util/w.go"}), "util/w.go", "then util"},
      {Files({"cmd/util/main.go"}), "cmd/util/main.go", "plain text suffix of the directory"},
      {Files({"me/a/b/util/self.go"}), "", "the importer's own directory is skipped"},
      {Files({"other/x.go"}), "", "no directory ends with a tail"},
  };
  for (auto& c : cases) {
    // Added to every case after the table is built, so each expectation must hold with the
    // importer's own directory present; the fifth case holds nothing else.
    c.files["me/a/b/util/self.go"] = "self";
    auto got = resolveImport(Imp("example.com/a/b/util"), "me/a/b/util/self.go", "go", c.files);
    EXPECT_EQ(got.value_or(""), c.want) << c.why;
  }
  // An import path without a slash resolves to nothing even when a directory of that name exists.
  EXPECT_FALSE(resolveImport(Imp("fmt"), "main.go", "go", Files({"fmt/f.go"})).has_value()) << "no slash";
}

// For crate::net::wire::client, each prefix from longest to shortest (client, wire, net) is tried
// as name.rs and then as name/mod.rs.
TEST(ResolveImport, RustCratePathsFromLongestToShortest) {
  const char* order[] = {"src/net/wire/client.rs", "src/net/wire/client/mod.rs", "src/net/wire.rs",
                         "src/net/wire/mod.rs",    "src/net.rs",                 "src/net/mod.rs"};
  // With every candidate present the first wins; dropping it exposes the next.
  FileMap files;
  for (const char* p : order) files[p] = p;
  for (const char* want : order) {
    EXPECT_EQ(resolveImport(Imp("crate::net::wire::client"), "src/main.rs", "rs", files).value_or(""), want);
    files.erase(want);
  }
  // With all six candidates erased, nothing is found.
  EXPECT_FALSE(resolveImport(Imp("crate::net::wire::client"), "src/main.rs", "rs", files));
  // Only crate:: paths are looked up under src, so std::net finds nothing even though
  // src/std/net.rs and src/std.rs exist.
  EXPECT_FALSE(resolveImport(Imp("std::net"), "src/main.rs", "rs", Files({"src/std/net.rs", "src/std.rs"})));
}

TEST(ResolveImport, RelativeImportsTryExtensionsThenIndexFiles) {
  // The exact path comes first, then the extensions ts, tsx, js, jsx, py and rb, then index files
  // in a different order: ts, js, tsx, jsx.
  const char* order[] = {"web/util",          "web/util.ts",       "web/util.tsx",      "web/util.js",
                         "web/util.jsx",      "web/util.py",       "web/util.rb",       "web/util/index.ts",
                         "web/util/index.js", "web/util/index.tsx", "web/util/index.jsx"};
  FileMap files;
  for (const char* p : order) files[p] = p;
  for (const char* want : order) {
    EXPECT_EQ(resolveImport(Imp("./util", true), "web/app.ts", "ts", files).value_or(""), want);
    files.erase(want);
  }
  EXPECT_FALSE(resolveImport(Imp("./util", true), "web/app.ts", "ts", files));

  FileMap lib = Files({"lib/util.py", "util.ts"});
  // From app/main.py, ../ climbs to the root, so ../lib/util becomes lib/util and is found as
  // lib/util.py.
  EXPECT_EQ(resolveImport(Imp("../lib/util", true), "app/main.py", "py", lib).value_or(""), "lib/util.py");
  EXPECT_EQ(resolveImport(Imp("./util", true), "main.ts", "ts", lib).value_or(""), "util.ts") << "top-level importer";
  // The same text without IsRelative is not resolved against the importer's directory.
  EXPECT_FALSE(resolveImport(Imp("util", false), "main.ts", "ts", lib)) << "a package, not a relative import";
}

}  // namespace
}  // namespace zov::engine::watcher
