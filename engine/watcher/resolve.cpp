/*
 * Maps file names to parser language codes and turns an import source into a path already in the
 * FileMap. Split and JoinParts cut a source into segments and rebuild tails or prefixes of it. Go
 * and Rust each have their own strategy; every other language accepts only relative sources, tried
 * with a fixed list of suffixes.
 */
#include "engine/watcher/resolve.h"

#include <vector>

#include "core/base/lexpath.h"
#include "engine/dirio/lang.h"

namespace zov::engine::watcher {
namespace {

// Empty segments are kept; a source with no separator yields one part, so the result is never
// empty.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// Joins the half-open range [from, to).
std::string JoinParts(const std::vector<std::string>& parts, size_t from, size_t to, std::string_view sep) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += parts[i];
  }
  return out;
}

// Sources without "/" give nothing. Tails are tried longest first. For "x/app/util", the order is
// "x/app/util", then "app/util", then "util", and the first file in map order whose directory ends
// with the tail is returned.
std::optional<std::string> ResolveGo(std::string_view source, std::string_view from_path, const FileMap& files) {
  if (source.find('/') == std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts = Split(source, "/");
  std::string own_dir = lexpath::Dir(from_path);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string tail = JoinParts(parts, i, parts.size(), "/");
    for (const auto& [path, id] : files) {
      std::string dir = lexpath::Dir(path);
      // The importer's own directory is skipped.
      if (dir != own_dir && dir.ends_with(tail)) return path;
    }
  }
  return std::nullopt;
}

// For crate::a::b, the candidates are src/a/b.rs, src/a/b/mod.rs, src/a.rs, then src/a/mod.rs;
// other sources give nothing.
std::optional<std::string> ResolveRust(std::string_view source, const FileMap& files) {
  constexpr std::string_view kCrate = "crate::";
  if (!source.starts_with(kCrate)) return std::nullopt;
  std::vector<std::string> parts = Split(source.substr(kCrate.size()), "::");
  // Split returns at least one part, so k starts at 1 or more and the loop stops after k reaches
  // 1.
  for (size_t k = parts.size(); k >= 1; --k) {
    std::string p = JoinParts(parts, 0, k, "/");
    for (const std::string& candidate : {"src/" + p + ".rs", "src/" + p + "/mod.rs"}) {
      if (files.contains(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ResolveRelative(const core::parse::Import& imp, std::string_view from_path,
                                           const FileMap& files) {
  if (!imp.IsRelative) return std::nullopt;
  std::string base = lexpath::Join(lexpath::Dir(from_path), imp.Source);
  // The bare path is tried first, so an exact file wins. For example, ./util from web/app.ts tries
  // web/util, then web/util.ts.
  for (std::string_view suffix : {"", ".ts", ".tsx", ".js", ".jsx", ".py", ".rb", "/index.ts", "/index.js",
                                  "/index.tsx", "/index.jsx"}) {
    std::string candidate = base + std::string(suffix);
    if (files.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Languages not listed here map to "", which tells the caller to skip the file.
std::string parserLang(std::string_view name) {
  std::string word = dirio::DetectLang(name);
  if (word == "python") return "py";
  if (word == "ruby") return "rb";
  if (word == "rust") return "rs";
  if (word == "csharp") return "cs";
  if (word == "go" || word == "js" || word == "ts" || word == "php" || word == "sql") return word;
  return "";
}

std::optional<std::string> resolveImport(const core::parse::Import& imp, std::string_view from_path,
                                         std::string_view lang, const FileMap& files) {
  // Only go and rs have their own rules; every other code goes through relative resolution.
  if (lang == "go") return ResolveGo(imp.Source, from_path, files);
  if (lang == "rs") return ResolveRust(imp.Source, files);
  return ResolveRelative(imp, from_path, files);
}

}  // namespace zov::engine::watcher
