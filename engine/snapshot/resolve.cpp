// Lookup indices over the collected files and the import rules of each
// language. Every index is filled in the files' order, and a key that
// several files produce keeps the last of them, so a run is reproducible.
#include "engine/snapshot/resolve.h"

#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/parse/paths.h"

namespace zov::engine::snapshot {

using core::parse::CleanPath;
using core::parse::JoinPath;
using core::parse::PathBase;
using core::parse::PathDir;
using core::parse::PossibleFilePaths;
using core::parse::ResolveImportPath;

namespace {

// Always returns at least one part; consecutive separators give empty parts, so "api__v2" split on
// "_" is {"api", "", "v2"}.
std::vector<std::string> splitOn(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

// Joins parts [from, to) with sep; the result is empty when from >= to.
std::string joinRange(const std::vector<std::string>& parts, size_t from, size_t to, char sep) {
  std::string out;
  for (size_t i = from; i < to; i++) {
    if (i > from) out += sep;
    out += parts[i];
  }
  return out;
}

// Returns the first candidate that pathExists accepts, in candidate order.
std::optional<std::string> firstExisting(const std::vector<std::string>& candidates, const pathExistsFunc& pathExists) {
  for (const std::string& c : candidates) {
    if (pathExists(c)) return c;
  }
  return std::nullopt;
}

}  // namespace

// ---- Go ----

std::vector<std::string> resolveGoImport(std::string_view importPath, std::string_view importingPath,
                                         const std::unordered_map<std::string, std::vector<std::string>>& goPkgIndex) {
  // A path without "/" is treated as the standard library and resolves to nothing.
  if (importPath.find('/') == std::string_view::npos) return {};
  std::vector<std::string> segments = splitOn(importPath, "/");
  std::string importingDir = PathDir(importingPath);
  // Tries the whole path first, then shorter trailing runs. "example.com/m/internal/store" tries
  // the whole path, then "m/internal/store", then "internal/store", which matches.
  for (size_t from = 0; from < segments.size(); from++) {
    auto it = goPkgIndex.find(joinRange(segments, from, segments.size(), '/'));
    if (it == goPkgIndex.end()) continue;
    std::vector<std::string> outside;
    for (const std::string& p : it->second) {
      // Files in the importer's own directory are dropped. When that leaves nothing, the loop goes
      // on to a shorter run instead of returning empty.
      if (PathDir(p) != importingDir) outside.push_back(p);
    }
    if (!outside.empty()) return outside;
  }
  return {};
}

// ---- Python ----

std::string pythonModuleName(std::string_view path) {
  std::string_view mod = path;
  if (mod.ends_with(".py")) mod.remove_suffix(3);
  // "pkg/__init__.py" becomes "pkg/__init__", then "pkg"; a root "__init__.py" has no slash and
  // stays "__init__".
  if (mod.size() > 8 && mod.ends_with("/__init__")) mod.remove_suffix(9);
  std::string out(mod);
  for (char& c : out) {
    if (c == '/') c = '.';
  }
  return out;
}

std::optional<std::string> resolvePythonImport(std::string_view source, std::string_view /*importingPath*/,
                                               const std::unordered_map<std::string, std::string>& pyIndex,
                                               const std::unordered_set<std::string>& allPaths) {
  std::string key(source);
  // An exact module key wins.
  if (auto it = pyIndex.find(key); it != pyIndex.end()) return it->second;

  std::string dirPath = key;
  for (char& c : dirPath) {
    if (c == '.') c = '/';
  }
  // Directory forms are checked against every collected path: "pkg.sub" tries pkg/sub.py, then
  // pkg/sub/__init__.py.
  for (const std::string& candidate : {dirPath + ".py", JoinPath({dirPath, "__init__.py"})}) {
    if (allPaths.contains(candidate)) return candidate;
  }

  std::vector<std::string> parts = splitOn(source, ".");
  // Runs go from longest to shortest: "pkg.missing.deep" tries "pkg.missing.deep", then
  // "pkg.missing", then "pkg", which maps to pkg/__init__.py.
  for (size_t n = parts.size(); n >= 1; n--) {
    if (auto it = pyIndex.find(joinRange(parts, 0, n, '.')); it != pyIndex.end()) return it->second;
  }
  return std::nullopt;
}

// ---- Ruby ----

std::string snakeToCamel(std::string_view text) {
  std::string out;
  for (const std::string& part : splitOn(text, "_")) {
    // Empty parts are skipped, so leading, trailing and doubled underscores vanish: "_x_" gives
    // "X". Only each part's first character is upper-cased.
    if (part.empty()) continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    out.append(part, 1);
  }
  return out;
}

std::string rubyPathToConstant(std::string_view path) {
  // There must be something before ".rb"; ".rb" alone and other extensions give "".
  if (path.size() <= 3 || !path.ends_with(".rb")) return "";
  std::string_view rest = path.substr(0, path.size() - 3);
  // Under app/, the kind folder is dropped as well: "app/models/admin/user_profile" becomes
  // "admin/user_profile". "app/foo" has no further slash and stays "foo".
  if (rest.size() > 3 && rest.starts_with("app/")) {
    rest.remove_prefix(4);
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  } else if (rest.size() > 3 && rest.starts_with("lib/")) {
    rest.remove_prefix(4);
  }
  // Stripped after the kind folder, so app/models/concerns/trackable.rb becomes Trackable.
  if (rest.starts_with("concerns/")) rest.remove_prefix(9);
  // Checked after prefix stripping, so "config/routes" and "spec/user_spec" give "".
  static constexpr std::array<std::string_view, 8> excluded = {"config/", "db/",     "spec/",   "test/",
                                                               "bin/",    "script/", "vendor/", "node_modules/"};
  for (std::string_view prefix : excluded) {
    if (rest.starts_with(prefix)) return "";
  }
  std::string_view last = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
  // Only the last segment is compared: application_controller passes, application does not.
  if (last.starts_with(".") || last == "application" || last == "routes" || last == "schema" || last == "seeds") {
    return "";
  }
  std::string out;
  // Each segment is camel-cased and joined with "::": "my_gem/version" gives "MyGem::Version".
  for (const std::string& part : splitOn(rest, "/")) {
    if (!out.empty()) out += "::";
    out += snakeToCamel(part);
  }
  return out;
}

std::optional<std::string> resolveRubyAutoload(std::string_view constant, std::string_view importingPath,
                                               const std::unordered_map<std::string, std::string>& rubyConstIndex) {
  auto it = rubyConstIndex.find(std::string(constant));
  if (it == rubyConstIndex.end()) {
    size_t sep = constant.rfind("::");
    // A leading "::" (sep 0) is not split, so "::User" finds nothing. Otherwise only the part
    // after the last "::" is retried: "Billing::User" looks up "User".
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    it = rubyConstIndex.find(std::string(constant.substr(sep + 2)));
    if (it == rubyConstIndex.end()) return std::nullopt;
  }
  // A constant that maps back to the importer is a self reference and resolves to nothing.
  if (it->second == importingPath) return std::nullopt;
  return it->second;
}

std::optional<std::string> resolveRubyImport(const core::parse::Import& imp, std::string_view importingPath,
                                             const pathExistsFunc& pathExists,
                                             const std::unordered_map<std::string, std::string>& rubyConstIndex) {
  static constexpr std::string_view autoloadPrefix = "autoload:";
  const std::string& source = imp.Source;
  if (source.size() >= autoloadPrefix.size() && source.starts_with(autoloadPrefix)) {
    return resolveRubyAutoload(std::string_view(source).substr(autoloadPrefix.size()), importingPath, rubyConstIndex);
  }
  if (imp.IsRelative) {
    // require_relative: the importer's directory joined with the source, trying "<base>.rb" before
    // the bare base.
    std::string base = JoinPath({PathDir(importingPath), source});
    return firstExisting({base + ".rb", base}, pathExists);
  }
  // Order matters: lib/ comes first, so require 'json' finds lib/json.rb before a root json.rb.
  // The empty prefix, tried last, is the root.
  static constexpr std::array<std::string_view, 8> loadPath = {
      "lib/", "app/models/", "app/controllers/", "app/helpers/", "app/services/", "app/jobs/", "app/mailers/", ""};
  for (std::string_view prefix : loadPath) {
    std::string candidate = std::string(prefix) + source + ".rb";
    if (pathExists(candidate)) return candidate;
  }
  return std::nullopt;
}

// ---- Rust ----

std::string findRustCrateRoot(std::string_view path) {
  // "crates/foo/src/x/mod.rs" has its first "/src/" at 10, giving "crates/foo/src"; "build.rs"
  // falls through to its directory.
  if (size_t at = path.find("/src/"); at != std::string_view::npos) return std::string(path.substr(0, at + 4));
  if (path.starts_with("src/")) return "src";
  return PathDir(path);
}

std::string rustModuleDir(std::string_view path) {
  std::string_view base = PathBase(path);
  // A file's children live in its own directory for these three names. Otherwise they live in a
  // directory named after the file: "src/net.rs" gives "src/net".
  if (base == "mod.rs" || base == "main.rs" || base == "lib.rs") return PathDir(path);
  if (base.ends_with(".rs")) base.remove_suffix(3);
  return JoinPath({PathDir(path), base});
}

std::optional<std::string> resolveRustModDecl(std::string_view name, std::string_view path,
                                              const pathExistsFunc& pathExists) {
  std::string searchDir = rustModuleDir(path);
  return firstExisting({JoinPath({searchDir, std::string(name) + ".rs"}), JoinPath({searchDir, name, "mod.rs"})},
                       pathExists);
}

std::optional<std::string> resolveRustSegments(const std::vector<std::string>& segments, std::string_view base,
                                               const pathExistsFunc& pathExists) {
  // The longest prefix is tried first; trailing segments are items. "net::tcp::Listener" tries
  // net/tcp/Listener.rs and net/tcp/Listener/mod.rs, then hits net/tcp.rs. Empty segments never
  // enter the loop.
  for (size_t n = segments.size(); n >= 1; n--) {
    std::string modulePath = JoinPath({base, joinRange(segments, 0, n, '/')});
    if (auto hit = firstExisting({modulePath + ".rs", JoinPath({modulePath, "mod.rs"})}, pathExists)) return hit;
  }
  return std::nullopt;
}

std::vector<std::string> resolveRustWildcard(const std::vector<std::string>& segments, std::string_view base,
                                             std::string_view path, const std::vector<std::string>& pathList) {
  // The target is cleaned so it compares equal to PathDir of the listed paths. Only direct
  // children match, in pathList order, and the importer is excluded.
  std::string targetDir = CleanPath(JoinPath({base, joinRange(segments, 0, segments.size(), '/')}));
  std::vector<std::string> out;
  for (const std::string& p : pathList) {
    if (p.ends_with(".rs") && p != path && PathDir(p) == targetDir) out.push_back(p);
  }
  return out;
}

std::vector<std::string> resolveRustImport(std::string_view source, std::string_view importingPath,
                                           const pathExistsFunc& pathExists, const std::vector<std::string>& pathList) {
  if (source.starts_with("mod:")) {
    if (auto hit = resolveRustModDecl(source.substr(4), importingPath, pathExists)) return {*hit};
    return {};
  }
  std::string base;
  std::string_view rest;
  if (source.starts_with("crate::")) {
    base = findRustCrateRoot(importingPath);
    rest = source.substr(7);
  } else if (source.starts_with("super::")) {
    base = PathDir(PathDir(importingPath));
    rest = source.substr(7);
  } else if (source.starts_with("self::")) {
    base = PathDir(importingPath);
    rest = source.substr(6);
  } else {
    // std, external crates and bare paths resolve to nothing.
    return {};
  }
  // splitOn always yields at least one part, so back() is defined.
  std::vector<std::string> segments = splitOn(rest, "::");
  if (segments.back() == "*") {
    segments.pop_back();
    return resolveRustWildcard(segments, base, importingPath, pathList);
  }
  if (auto hit = resolveRustSegments(segments, base, pathExists)) return {*hit};
  return {};
}

// ---- JavaScript and TypeScript ----

bool isScriptLang(std::string_view lang) { return lang == "js" || lang == "ts" || lang == "jsx" || lang == "tsx"; }

namespace {

// A manifest field read as text: absent or null is empty; any other
// non-text value makes the manifest unusable.
bool manifestText(const nlohmann::json& doc, const char* key, std::string& out) {
  // Returns true and leaves out untouched when the key is absent or null; returns false for any
  // other non-string.
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::unordered_map<std::string, std::string> buildPkgEntryIndex(const std::vector<pkgJSONInfo>& manifests,
                                                                const pathExistsFunc& pathExists) {
  static constexpr std::array<std::string_view, 8> conventional = {
      "src/index.ts", "src/index.tsx", "src/index.js", "index.ts", "index.tsx", "index.js", "lib/index.ts", "lib/index.js"};
  std::unordered_map<std::string, std::string> index;
  for (const pkgJSONInfo& manifest : manifests) {
    // Parsing without exceptions yields a discarded value on bad JSON. That value, like an array,
    // is not an object, so the manifest is skipped.
    nlohmann::json doc = nlohmann::json::parse(manifest.content, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) continue;
    std::string name, main, types;
    // One non-text field among name, main and types skips the whole manifest, as {"name": 5} does.
    if (!manifestText(doc, "name", name) || !manifestText(doc, "main", main) || !manifestText(doc, "types", types)) {
      continue;
    }
    if (name.empty()) continue;
    std::string pkgDir = PathDir(manifest.path);
    // main is preferred over types. With neither, the conventional list is tried in order: src/
    // first, then the root, then lib/.
    std::string entry = !main.empty() ? main : types;
    if (entry.empty()) {
      for (std::string_view candidate : conventional) {
        if (pathExists(JoinPath({pkgDir, candidate}))) {
          entry = candidate;
          break;
        }
      }
      if (entry.empty()) continue;
    }
    std::string entryPath = JoinPath({pkgDir, entry});
    std::optional<std::string> found;
    // The literal path is tried first, then the PossibleFilePaths candidates; "./dist/index"
    // reaches dist/index.ts this way.
    if (pathExists(entryPath)) {
      found = entryPath;
    } else {
      found = firstExisting(PossibleFilePaths(entryPath), pathExists);
    }
    // Manifests come in the files' order, so a later manifest with the same name replaces an
    // earlier one.
    if (found) index[name] = *found;
  }
  return index;
}

std::optional<std::string> resolveRelativeScript(std::string_view source, std::string_view importingPath,
                                                 const pathExistsFunc& pathExists) {
  return firstExisting(PossibleFilePaths(ResolveImportPath(PathDir(importingPath), source)), pathExists);
}

std::optional<std::string> resolveWorkspaceSubpath(std::string_view source,
                                                   const std::unordered_map<std::string, std::string>& pkgEntryIndex,
                                                   const pathExistsFunc& pathExists, bool withSrc) {
  // current is always a prefix of source, so lastSlash also splits source. "@acme/ui/deep/x" tries
  // "@acme/ui/deep", then "@acme/ui", with subpath "deep/x".
  std::string_view current = source;
  for (;;) {
    size_t lastSlash = current.rfind('/');
    if (lastSlash == std::string_view::npos || lastSlash == 0) return std::nullopt;
    std::string_view parent = current.substr(0, lastSlash);
    // A scoped source stops once the parent has no slash, so "@scope" is never looked up.
    if (source.starts_with("@") && parent.find('/') == std::string_view::npos) return std::nullopt;
    auto it = pkgEntryIndex.find(std::string(parent));
    if (it == pkgEntryIndex.end()) {
      current = parent;
      continue;
    }
    std::string_view subpath = source.substr(lastSlash + 1);
    // The base is the entry file's directory, not the manifest's: an entry at
    // packages/typed/dist/index.ts puts subpaths under packages/typed/dist.
    std::string pkgDir = PathDir(it->second);
    std::string subBase = JoinPath({pkgDir, subpath});
    // The first package found ends the search. It tries the exact subpath, then its candidates,
    // then src/ when withSrc is set; it never falls back to a shorter parent.
    if (pathExists(subBase)) return subBase;
    if (auto hit = firstExisting(PossibleFilePaths(subBase), pathExists)) return hit;
    if (withSrc) return firstExisting(PossibleFilePaths(JoinPath({pkgDir, "src", subpath})), pathExists);
    return std::nullopt;
  }
}

// ---- All languages ----

langIndices buildLangIndices(const std::vector<fileInfo>& files, const std::vector<pkgJSONInfo>& manifests) {
  langIndices idx;
  idx.pathList.reserve(files.size());
  for (const fileInfo& f : files) {
    idx.allPaths.insert(f.path);
    idx.pathList.push_back(f.path);
    if (f.lang == "go") {
      // Every trailing run of the file's directory becomes a key, shortest first:
      // "pkg/x/util/u.go" adds "util", "x/util" and "pkg/x/util". The values keep the files'
      // order.
      std::vector<std::string> segments = splitOn(PathDir(f.path), "/");
      for (size_t from = segments.size(); from-- > 0;) {
        idx.goPkgIndex[joinRange(segments, from, segments.size(), '/')].push_back(f.path);
      }
    } else if (f.lang == "py") {
      // The last file listed wins a shared key: a.py then a/__init__.py leaves "a" mapped to
      // a/__init__.py.
      idx.pyIndex[pythonModuleName(f.path)] = f.path;
    } else if (f.lang == "rb") {
      // Only paths that name a constant are indexed; a later file replaces an earlier one with the
      // same constant.
      if (std::string constant = rubyPathToConstant(f.path); !constant.empty()) idx.rubyConstIndex[constant] = f.path;
    }
  }
  // Built after the loop, since allPaths must hold every collected path first.
  idx.pkgEntryIndex =
      buildPkgEntryIndex(manifests, [&](const std::string& p) { return idx.allPaths.contains(p); });
  return idx;
}

std::vector<std::string> resolveImport(const fileInfo& file, const core::parse::Import& imp,
                                       const filesByPathMap& byPath, const langIndices& indices,
                                       const analysisRules& rules) {
  pathExistsFunc exists = [&](const std::string& p) { return byPath.contains(p); };
  auto one = [](std::optional<std::string> hit) {
    return hit ? std::vector<std::string>{std::move(*hit)} : std::vector<std::string>{};
  };
  const std::string& lang = file.lang;
  // Dispatch is by language code. After the four languages, relative sources resolve for any other
  // code, such as php. Only script codes get package lookups.
  if (lang == "rb") return one(resolveRubyImport(imp, file.path, exists, indices.rubyConstIndex));
  if (lang == "rs") return resolveRustImport(imp.Source, file.path, exists, indices.pathList);
  if (lang == "go") return resolveGoImport(imp.Source, file.path, indices.goPkgIndex);
  if (lang == "py") return one(resolvePythonImport(imp.Source, file.path, indices.pyIndex, indices.allPaths));
  if (imp.IsRelative) return one(resolveRelativeScript(imp.Source, file.path, exists));
  if (!isScriptLang(lang)) return {};
  // An exact package name is tried first; subpaths are tried only when the rules allow them, and
  // always with the src/ fallback.
  if (auto it = indices.pkgEntryIndex.find(imp.Source); it != indices.pkgEntryIndex.end()) return {it->second};
  if (rules.workspaceSubpaths) {
    return one(resolveWorkspaceSubpath(imp.Source, indices.pkgEntryIndex, exists, /*withSrc=*/true));
  }
  return {};
}

std::vector<std::string> resolveFileImports(const fileInfo& file, const filesByPathMap& byPath,
                                            const langIndices& indices, const analysisRules& rules) {
  std::vector<std::string> out;
  if (!file.parsed) return out;
  for (const core::parse::Import& imp : file.parsed->Imports) {
    // Results are flattened in import order, and duplicates are kept.
    for (std::string& p : resolveImport(file, imp, byPath, indices, rules)) out.push_back(std::move(p));
  }
  return out;
}

importGraphMap buildImportGraph(const std::vector<fileInfo>& files, const filesByPathMap& byPath,
                                const langIndices& indices, const analysisRules& rules) {
  importGraphMap graph;
  for (const fileInfo& f : files) {
    // Only parsed files get an entry; a parsed file without imports gets an empty one.
    if (f.parsed) graph[f.path] = resolveFileImports(f, byPath, indices, rules);
  }
  return graph;
}

}  // namespace zov::engine::snapshot
