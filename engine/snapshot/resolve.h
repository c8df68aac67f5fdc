// Import resolution by language: the lookup indices over a snapshot's
// collected files and the rules that turn one import into the paths of the
// snapshot's own files it refers to. Everything outside the snapshot
// (standard libraries, external packages) resolves to nothing. Pure
// functions over "/"-separated paths relative to the snapshot root.
//
//   langIndices idx = buildLangIndices(files, manifests);
//   resolveGoImport("example.com/m/internal/store", "cmd/main.go", idx.goPkgIndex)
//     -> every Go file of a directory ending in internal/store (else store)
//   resolveRustImport("super::x", "src/a/b.rs", exists, idx.pathList)  -> {"src/x.rs"}
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/parse/records.h"
#include "engine/snapshot/analysis.h"

namespace zov::engine::snapshot {

// Whether a path is one of the collected files.
using pathExistsFunc = std::function<bool(const std::string&)>;

// ---- Go ----

// The Go files of the first trailing run of the import path's segments
// (longest first) that names a directory holding a file outside the
// importer's own directory; those files, in index order. Paths without "/"
// (the standard library) resolve to nothing.
std::vector<std::string> resolveGoImport(std::string_view importPath, std::string_view importingPath,
                                         const std::unordered_map<std::string, std::vector<std::string>>& goPkgIndex);

// ---- Python ----

// The pyIndex key of a Python path: less .py and a final /__init__ (unless
// that leaves nothing), slashes as dots. A root __init__.py is "__init__".
std::string pythonModuleName(std::string_view path);

// The module itself, its directory form (x/y.py, x/y/__init__.py), else its
// longest indexed leading run. Leading dots are not resolved against the
// importer: the importing path plays no part.
std::optional<std::string> resolvePythonImport(std::string_view source, std::string_view importingPath,
                                               const std::unordered_map<std::string, std::string>& pyIndex,
                                               const std::unordered_set<std::string>& allPaths);

// ---- Ruby ----

// The autoload constant a Ruby path defines by Rails naming, or "":
//   app/models/admin/user_profile.rb -> Admin::UserProfile
//   lib/my_gem/version.rb -> MyGem::Version;  config/routes.rb -> ""
std::string rubyPathToConstant(std::string_view path);
// user_profile -> UserProfile, api__v2 -> ApiV2.
std::string snakeToCamel(std::string_view text);

// The file of the constant, else of its last "::" part; never the importer.
std::optional<std::string> resolveRubyAutoload(std::string_view constant, std::string_view importingPath,
                                               const std::unordered_map<std::string, std::string>& rubyConstIndex);

// One Ruby import: autoload references, require_relative, then require over
// the load path (lib/, the app/ kind folders, the root).
std::optional<std::string> resolveRubyImport(const core::parse::Import& imp, std::string_view importingPath,
                                             const pathExistsFunc& pathExists,
                                             const std::unordered_map<std::string, std::string>& rubyConstIndex);

// ---- Rust ----

// mod declarations, crate::, super:: and self:: paths and their globs;
// external crates and std resolve to nothing.
std::vector<std::string> resolveRustImport(std::string_view source, std::string_view importingPath,
                                           const pathExistsFunc& pathExists, const std::vector<std::string>& pathList);
// The directory holding the crate's modules: ".../src" of the first /src/,
// "src" for a path under src/, else the file's directory.
std::string findRustCrateRoot(std::string_view path);
// Where a file's child modules live: its directory for mod.rs, main.rs and
// lib.rs, else the directory named after the file.
std::string rustModuleDir(std::string_view path);
// name.rs, else name/mod.rs, in the module directory of path.
std::optional<std::string> resolveRustModDecl(std::string_view name, std::string_view path,
                                              const pathExistsFunc& pathExists);
// The longest prefix of the segments below base that names a module file
// (prefix.rs or prefix/mod.rs).
std::optional<std::string> resolveRustSegments(const std::vector<std::string>& segments, std::string_view base,
                                               const pathExistsFunc& pathExists);
// Every .rs file of pathList directly in base/segments..., the importer aside.
std::vector<std::string> resolveRustWildcard(const std::vector<std::string>& segments, std::string_view base,
                                             std::string_view path, const std::vector<std::string>& pathList);

// ---- JavaScript and TypeScript ----

// package name -> entry file, from the manifests in order (later names
// replace earlier ones): main, else types, else a conventional index file.
std::unordered_map<std::string, std::string> buildPkgEntryIndex(const std::vector<pkgJSONInfo>& manifests,
                                                                const pathExistsFunc& pathExists);

// The first collected candidate of a relative import seen from importingPath.
std::optional<std::string> resolveRelativeScript(std::string_view source, std::string_view importingPath,
                                                 const pathExistsFunc& pathExists);

// A file inside a snapshot package named by a deeper import path
// (@acme/ui/button -> packages/ui/button.ts). A scoped name is never split at
// its own slash. withSrc also tries the package's src/ directory.
std::optional<std::string> resolveWorkspaceSubpath(std::string_view source,
                                                   const std::unordered_map<std::string, std::string>& pkgEntryIndex,
                                                   const pathExistsFunc& pathExists, bool withSrc);

// Whether the code is one of the JavaScript-family codes (js, ts, jsx, tsx).
bool isScriptLang(std::string_view lang);

// ---- All languages ----

// The paths one import of file resolves to, by the file's code.
std::vector<std::string> resolveImport(const fileInfo& file, const core::parse::Import& imp,
                                       const filesByPathMap& byPath, const langIndices& indices,
                                       const analysisRules& rules = {});
// The importGraph entry of one parsed file: its imports' paths in import
// order, duplicates kept. Empty for a file without parse results.
std::vector<std::string> resolveFileImports(const fileInfo& file, const filesByPathMap& byPath,
                                            const langIndices& indices, const analysisRules& rules = {});

}  // namespace zov::engine::snapshot
