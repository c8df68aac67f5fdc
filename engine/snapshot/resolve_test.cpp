/*
 * Exercises the per-language import rules on small in-memory trees built with analysisTree::Of.
 * Each tree is given as path and content pairs in a fixed order, and that order decides which file
 * a shared index key keeps. Most cases read a file's resolved imports through t.imports and
 * compare them in order, duplicates included. Other cases call the rule functions or read
 * t.indices directly to pin down splitting, naming and fallback behaviour. ScriptImports also runs
 * one tree under two rule sets to show the workspace subpath rule.
 */
#include "engine/snapshot/resolve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/snapshot/analysis_testing.h"

namespace zov::engine::snapshot {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::analysisTree;

using Paths = std::vector<std::string>;

// want lists the expected paths in order, and why is printed when a case fails.
struct importCase {
  std::string importer;
  Paths want;
  std::string why;
};

void expectImports(const analysisTree& t, const std::vector<importCase>& cases) {
  for (const importCase& c : cases) {
    // ElementsAreArray checks order and duplicates, so the import order from resolveFileImports is
    // part of each case.
    EXPECT_THAT(t.imports(c.importer), ElementsAreArray(c.want)) << c.importer << ": " << c.why;
  }
}

TEST(GoImports, TrailingRunsOutsideTheImportersDirectory) {
  analysisTree t = analysisTree::Of({
      {"pkg/x/util/u.go", "package util\n\nimport (\n\t\"fmt\"\n\t\"example.com/m/x/util\"\n)\n\nfunc U() { fmt.Println(util.O()) }\n"},
      {"pkg/other/util/o.go", "package util\n\nfunc O() int { return 1 }\n"},
      {"pkg/other/util/p.go", "package util\n\nfunc P() {}\n"},
      {"internal/store/s.go", "package store\n\nfunc Open() {}\n"},
      {"cmd/app/main.go",
       "package main\n\nimport (\n\t\"os\"\n\t\"example.com/m/internal/store\"\n\tu \"example.com/m/x/util\"\n\t\"example.com/m/nowhere\"\n)\n"},
  });
  // u.go's own import reaches x/util, which holds only u.go's directory, so the shorter run util
  // gives o.go and p.go. From cmd/app, x/util reaches u.go.
  expectImports(t, {
                       {"pkg/x/util/u.go",
                        {"pkg/other/util/o.go", "pkg/other/util/p.go"},
                        "x/util holds only the importer's own directory; util reaches the other package"},
                       {"cmd/app/main.go", {"internal/store/s.go", "pkg/x/util/u.go"}, "os and nowhere resolve to nothing"},
                       {"internal/store/s.go", {}, "no imports: an empty entry"},
                   });
  // Values follow the order of the list given to Of, not directory order.
  EXPECT_THAT(t.indices.goPkgIndex.at("util"), ElementsAre("pkg/x/util/u.go", "pkg/other/util/o.go", "pkg/other/util/p.go"));
  EXPECT_THAT(resolveGoImport("fmt", "cmd/app/main.go", t.indices.goPkgIndex), IsEmpty());
  // "a/b/store" and "b/store" miss, and "store" holds only the importer's directory, so the result
  // is empty.
  EXPECT_THAT(resolveGoImport("a/b/store", "internal/store/s.go", t.indices.goPkgIndex), IsEmpty())
      << "the only store directory is the importer's own";
}

TEST(PythonImports, ModulesPackagesAndLeadingRuns) {
  // The parser reports no Python imports, so the rule is driven directly.
  analysisTree t = analysisTree::Of({
      {"__init__.py", ""},
      {"a.py", ""},
      {"a/__init__.py", ""},
      {"pkg/__init__.py", ""},
      {"pkg/models.py", "class Thing:\n    pass\n"},
      {"pkg/sub/__init__.py", ""},
      {"tools/__init__.py", ""},
  });
  EXPECT_EQ(t.indices.pyIndex.at("__init__"), "__init__.py") << "a root __init__.py keeps its name";
  // a.py and a/__init__.py both map to "a", and the later one in the list wins.
  EXPECT_EQ(t.indices.pyIndex.at("a"), "a/__init__.py") << "a collision keeps the file listed last";
  EXPECT_EQ(t.indices.pyIndex.at("tools"), "tools/__init__.py");

  struct pyCase {
    std::string source;
    std::optional<std::string> want;
  } cases[] = {
      {"pkg.models", "pkg/models.py"},
      {"pkg.sub", "pkg/sub/__init__.py"},
      {"pkg.models.Thing", "pkg/models.py"},  // longest indexed leading run
      {"pkg.missing.deep", "pkg/__init__.py"},
      {".models", std::nullopt},  // relative imports are not resolved next to the importer
      {"os.path", std::nullopt},
  };
  for (const pyCase& c : cases) {
    EXPECT_EQ(resolvePythonImport(c.source, "pkg/main.py", t.indices.pyIndex, t.indices.allPaths), c.want) << c.source;
  }
  EXPECT_EQ(pythonModuleName("pkg/__init__.py"), "pkg");
  EXPECT_EQ(pythonModuleName("__init__.py"), "__init__");
}

TEST(RubyNames, PathToConstant) {
  struct {
    std::string path, want;
  } cases[] = {
      {"app/models/admin/user_profile.rb", "Admin::UserProfile"},
      {"app/models/concerns/trackable.rb", "Trackable"},
      {"lib/my_gem/version.rb", "MyGem::Version"},
      {"app/controllers/application_controller.rb", "ApplicationController"},
      {"app/models/application.rb", ""},
      {"config/routes.rb", ""},
      {"db/schema.rb", ""},
      {"lib/tasks/.hidden.rb", ""},
      {"spec/user_spec.rb", ""},
      {"app/foo.rb", "Foo"},  // no kind folder to drop
      {"lib/json.rb", "Json"},
      {"README.md", ""},
      {".rb", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rubyPathToConstant(c.path), c.want) << c.path;
  EXPECT_EQ(snakeToCamel("user_profile"), "UserProfile");
  // The empty part between the two underscores is dropped.
  EXPECT_EQ(snakeToCamel("api__v2"), "ApiV2");
  EXPECT_EQ(snakeToCamel("html"), "Html");
  EXPECT_EQ(snakeToCamel("_x_"), "X");
}

TEST(RubyImports, RailsLayout) {
  analysisTree t = analysisTree::Of({
      {"json.rb", "module Json\nend\n"},
      {"lib/json.rb", "module Json\nend\n"},
      {"app/models/user.rb", "class User < ApplicationRecord\n  has_many :posts\nend\n"},
      {"app/models/post.rb", "class Post < ApplicationRecord\nend\n"},
      {"app/models/admin/user_profile.rb", "module Admin\n  class UserProfile\n    def show\n      User.find(1)\n    end\n  end\nend\n"},
      {"app/services/billing.rb", "class Billing\nend\n"},
      {"app/controllers/users_controller.rb",
       "require 'json'\nrequire 'billing'\nrequire 'nokogiri'\nrequire_relative '../models/post'\n"
       "class UsersController < ApplicationController\n  def index\n    User.all\n    UsersController.new\n  end\nend\n"},
  });
  // require 'billing' walks lib/, then app/models/, app/controllers/ and app/helpers/ before
  // app/services/. The requires come before the autoload reference to User.
  expectImports(t, {
                       {"app/controllers/users_controller.rb",
                        {"lib/json.rb", "app/services/billing.rb", "app/models/post.rb", "app/models/user.rb"},
                        "json finds lib/ first; nokogiri is a gem; the self reference resolves to nothing"},
                       {"app/models/user.rb", {"app/models/post.rb"}, "has_many :posts names Post"},
                       {"app/models/admin/user_profile.rb", {"app/models/user.rb"}, "User from inside Admin"},
                   });
  const auto& idx = t.indices.rubyConstIndex;
  EXPECT_EQ(resolveRubyAutoload("Admin::UserProfile", "x.rb", idx), "app/models/admin/user_profile.rb");
  // "Billing::User" is not indexed, so the part after the last "::" is looked up.
  EXPECT_EQ(resolveRubyAutoload("Billing::User", "x.rb", idx), "app/models/user.rb") << "falls back to the last part";
  EXPECT_EQ(resolveRubyAutoload("::User", "x.rb", idx), std::nullopt) << "a leading :: is not split";
  EXPECT_EQ(resolveRubyAutoload("User", "app/models/user.rb", idx), std::nullopt) << "never the importer itself";
}

TEST(RustImports, ModulesCratePathsAndGlobs) {
  analysisTree t = analysisTree::Of({
      {"src/lib.rs", "mod net;\nmod a;\nmod inline { fn f() {} }\nuse crate::*;\n"},
      {"src/net.rs", "mod tcp;\npub fn connect() {}\n"},
      {"src/net/tcp.rs", "pub struct Listener;\n"},
      {"src/x.rs", "pub fn run() {}\n"},
      {"src/a/mod.rs", "mod b;\n"},
      {"src/a/b.rs",
       "use super::x;\nuse self::c::D;\nuse crate::net::tcp::Listener;\nuse std::io;\nuse serde::Serialize;\n"},
      {"src/a/c.rs", "pub struct D;\n"},
      {"src/a/x.rs", "pub fn run() {}\n"},
      {"crates/foo/src/lib.rs", "use crate::bar::Baz;\nuse crate::bar::*;\n"},
      {"crates/foo/src/bar.rs", "pub struct Baz;\n"},
      {"crates/foo/src/bar/inner.rs", "pub fn f() {}\n"},
  });
  // lib.rs gets net.rs from mod net, a/mod.rs because a.rs is absent, and nothing from the inline
  // module. crate::* adds every .rs directly in src except lib.rs, so net.rs repeats.
  expectImports(t, {
                       {"src/lib.rs",
                        {"src/net.rs", "src/a/mod.rs", "src/net.rs", "src/x.rs"},
                        "mod decls, then every .rs directly in src but lib.rs itself (duplicates kept)"},
                       {"src/net.rs", {"src/net/tcp.rs"}, "a module's children live in its own directory"},
                       {"src/a/mod.rs", {"src/a/b.rs"}, ""},
                       {"src/a/b.rs",
                        {"src/x.rs", "src/a/c.rs", "src/net/tcp.rs"},
                        "super:: looks under src, self:: beside the file; std and crates resolve to nothing"},
                       {"crates/foo/src/lib.rs", {"crates/foo/src/bar.rs", "crates/foo/src/bar/inner.rs"}, ""},
                   });

  struct {
    std::string path, crateRoot, moduleDir;
  } cases[] = {
      {"src/main.rs", "src", "src"},
      {"src/a/b.rs", "src", "src/a/b"},
      {"crates/foo/src/x/mod.rs", "crates/foo/src", "crates/foo/src/x"},
      {"build.rs", ".", "build"},
      {"examples/demo.rs", "examples", "examples/demo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findRustCrateRoot(c.path), c.crateRoot) << c.path;
    EXPECT_EQ(rustModuleDir(c.path), c.moduleDir) << c.path;
  }
}

TEST(ScriptImports, RelativePackagesAndWorkspaceSubpaths) {
  std::vector<std::pair<std::string, std::string>> tree = {
      {"src/app.ts",
       "import { f as g } from './util';\nimport h from '../lib/h';\nimport React from 'react';\n"
       "import { Button } from '@acme/ui';\nimport { Icon } from '@acme/ui/button/icon';\n"
       "import t from 'typed';\nimport c from 'conv';\nimport n from 'none';\nimport m from './missing';\n"},
      {"src/util.ts", "export function f() {}\n"},
      {"lib/h/index.ts", "export default 1;\n"},
      {"packages/ui/package.json", R"({"name": "@acme/ui", "main": "index.ts", "exports": "./index.ts"})"},
      {"packages/ui/index.ts", "export const Button = 1;\n"},
      {"packages/ui/src/button/icon.tsx", "export const Icon = 1;\n"},
      {"packages/typed/package.json", R"({"name": "typed", "types": "./dist/index"})"},
      {"packages/typed/dist/index.ts", ""},
      {"packages/conv/package.json", R"({"name": "conv"})"},
      {"packages/conv/lib/index.js", ""},
      {"packages/none/package.json", R"({"name": "none"})"},
      {"packages/bad/package.json", R"({"name": 5, "main": "index.ts"})"},
      {"packages/bad/index.ts", ""},
      {"broken/package.json", "{not json"},
      {"legacy/page.php", "<?php\n"},
  };
  analysisTree t = analysisTree::Of(tree);
  // bad is skipped because its name is not text, broken because it is not JSON. conv finds
  // lib/index.js from the conventional list, and typed reaches dist/index.ts from its types field.
  EXPECT_EQ(t.indices.pkgEntryIndex,
            (std::unordered_map<std::string, std::string>{{"@acme/ui", "packages/ui/index.ts"},
                                                          {"typed", "packages/typed/dist/index.ts"},
                                                          {"conv", "packages/conv/lib/index.js"}}))
      << "none has no entry file; a name that is not text and broken JSON are skipped";
  // With default rules, @acme/ui/button/icon and the missing relative file give nothing.
  expectImports(t, {{"src/app.ts",
                     {"src/util.ts", "lib/h/index.ts", "packages/ui/index.ts", "packages/typed/dist/index.ts",
                      "packages/conv/lib/index.js"},
                     "react and the subpath are outside the snapshot's packages for the full analysis"}});

  analysisTree separate = analysisTree::Of(tree, analysisRules::separateCallPass());
  // Under the rules separateCallPass returns, the subpath splits at @acme/ui with subpath
  // button/icon; only the src/ fallback finds icon.tsx.
  EXPECT_THAT(separate.imports("src/app.ts"),
              ElementsAre("src/util.ts", "lib/h/index.ts", "packages/ui/index.ts", "packages/ui/src/button/icon.tsx",
                          "packages/typed/dist/index.ts", "packages/conv/lib/index.js"))
      << "the separate pass finds @acme/ui/button/icon through the package's src directory";
}

TEST(ScriptImports, WorkspaceSubpathSplitting) {
  std::unordered_map<std::string, std::string> pkgs = {{"@scope", "packages/scope/index.ts"},
                                                       {"@acme/ui", "packages/ui/index.ts"},
                                                       {"acme", "packages/acme/index.ts"}};
  std::unordered_set<std::string> files = {"packages/scope/pkg.ts", "packages/ui/button.tsx",
                                           "packages/ui/src/deep/x.ts", "packages/acme/pkg/index.js",
                                           "packages/ui/raw.css"};
  pathExistsFunc exists = [&](const std::string& p) { return files.contains(p); };
  struct {
    std::string source;
    bool withSrc;
    std::optional<std::string> want;
  } cases[] = {
      {"@scope/pkg", true, std::nullopt},  // a scoped name is never split at its own slash
      {"@acme/ui/button", false, "packages/ui/button.tsx"},
      {"@acme/ui/raw.css", false, "packages/ui/raw.css"},  // the subpath itself when collected
      {"@acme/ui/deep/x", false, std::nullopt},
      {"@acme/ui/deep/x", true, "packages/ui/src/deep/x.ts"},
      {"@acme/ui/nothing/here", true, std::nullopt},  // the nearest package ends the search
      {"acme/pkg", false, "packages/acme/pkg/index.js"},
      {"lodash/fp", true, std::nullopt},
      {"/abs", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveWorkspaceSubpath(c.source, pkgs, exists, c.withSrc), c.want) << c.source << " src=" << c.withSrc;
  }
}

TEST(OtherImports, PhpAndCSharpResolveOnlyRelativeSources) {
  fileInfo php{.path = "web/index.php", .lang = "php"};
  filesByPathMap byPath = {{"web/lib.ts", 0}, {"web/index.php", 1}};
  langIndices idx;
  idx.pkgEntryIndex = {{"lib", "web/lib.ts"}};
  core::parse::Import rel{.Source = "./lib", .IsRelative = true};
  core::parse::Import pkg{.Source = "lib"};
  // Relative sources resolve for any language code before the script-only package lookup.
  EXPECT_THAT(resolveImport(php, rel, byPath, idx), ElementsAre("web/lib.ts"));
  // A bare name from php stops at the isScriptLang check, though the index holds lib; the same
  // import from ts resolves.
  EXPECT_THAT(resolveImport(php, pkg, byPath, idx), IsEmpty());
  fileInfo ts{.path = "web/main.ts", .lang = "ts"};
  EXPECT_THAT(resolveImport(ts, pkg, byPath, idx), ElementsAre("web/lib.ts"));
}

}  // namespace
}  // namespace zov::engine::snapshot
