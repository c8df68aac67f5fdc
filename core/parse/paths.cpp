/*
 * Lexical helpers over "/"-separated paths that never touch the file system. CleanPath normalises,
 * and JoinPath, PathDir and the index forms of PossibleFilePaths pass through it, while PathBase
 * and PathExt return views into their input. ResolveImportPath and PossibleFilePaths turn an
 * import specifier into candidate files. IsTestFile and FindTestsForFile apply test-naming
 * conventions, and FindTestsForFile keeps only the candidates found by exact string in the
 * caller's file list.
 */
#include "core/parse/paths.h"

#include <array>
#include <unordered_set>

namespace zov::core::parse {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t leading_dotdots = 0;  // ".." elements that cannot be removed
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Only a real name is cancelled, and ".." kept at the front is counted in leading_dotdots.
      // For "a/../.." the first ".." pops "a" and the second has nothing to pop, so it is kept and
      // the result is "..". Above the root a ".." is dropped instead, so "/../a" becomes "/a".
      if (parts.size() > leading_dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        leading_dotdots++;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path that cancels fully, like "a/..", gives ".".
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  // When every part is empty the result is "", not CleanPath's ".".
  return joined.empty() ? "" : CleanPath(joined);
}

std::string PathDir(std::string_view path) {
  size_t slash = path.rfind('/');
  // Keeping the slash makes "/c" give "/" rather than "."; with no slash the empty view cleans to
  // ".".
  return CleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string_view PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view PathExt(std::string_view path) {
  // The scan stops at the last slash, so "a.b/c" has no extension. The last dot wins, so
  // "b.test.ts" gives ".ts".
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; i--) {
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

std::string ResolveImportPath(std::string_view base, std::string_view source) {
  // Any leading "." counts as relative, so ".env" is joined too.
  if (source.empty() || source[0] != '.') return std::string(source);
  return JoinPath({base, source});
}

std::vector<std::string> PossibleFilePaths(std::string_view import_path) {
  static constexpr std::array<std::string_view, 4> exts = {".ts", ".tsx", ".js", ".jsx"};
  std::string_view ext = PathExt(import_path);
  for (std::string_view e : exts) {
    if (ext == e) return {std::string(import_path)};
  }
  std::vector<std::string> out;
  // Appended forms keep the import as written and are not cleaned, while index forms are cleaned:
  // "./data.json" gives "./data.json.ts" and "data.json/index.ts".
  for (std::string_view e : exts) out.push_back(std::string(import_path) + std::string(e));
  for (std::string_view e : exts) out.push_back(JoinPath({import_path, "index" + std::string(e)}));
  return out;
}

bool IsTestFile(std::string_view path) {
  static constexpr std::array<std::string_view, 14> suffixes = {
      ".test.ts", ".test.tsx", ".test.js", ".test.jsx", ".spec.ts", ".spec.tsx", ".spec.js",
      ".spec.jsx", "_test.ts",  "_test.js",  "_spec.rb",  "_test.rb", "_test.go", "_test.py"};
  std::string_view base = PathBase(path);
  std::string dir = PathDir(path);
  for (std::string_view s : suffixes) {
    if (base.ends_with(s)) return true;
  }
  if (base.starts_with("test_") && base.ends_with(".py")) return true;
  if (dir.find("__tests__") != std::string::npos || dir.find("__test__") != std::string::npos) return true;
  for (std::string_view d : {"test", "tests", "spec"}) {
    std::string dd(d);
    // These names count only as the whole dir, its last element or its first element. A middle
    // "spec" is caught by the check below, but a middle "tests" never counts.
    if (dir == dd || dir.ends_with("/" + dd) || dir.starts_with(dd + "/")) return true;
  }
  return dir.find("/spec/") != std::string::npos;
}

std::vector<std::string> FindTestsForFile(std::string_view source, const std::vector<std::string>& all_files) {
  // For "src/a.ts", E is ".ts", P is "src/a", D is "src" and N is "a"; with no extension, E is ""
  // and P is the whole path.
  const std::string E(PathExt(source));
  const std::string P(source.substr(0, source.size() - E.size()));
  const std::string D = PathDir(source);
  const std::string N(PathBase(P));

  std::vector<std::string> candidates = {
      P + ".test" + E,
      P + ".spec" + E,
      P + "_test" + E,
      JoinPath({D, "__tests__", N + E}),
      JoinPath({D, "__tests__", N + ".test" + E}),
  };
  if (E == ".js" || E == ".jsx") {
    for (const char* s : {".test.ts", ".spec.ts", ".test.tsx", ".spec.tsx"}) candidates.push_back(P + s);
  } else if (E == ".ts" || E == ".tsx") {
    for (const char* s : {".test.js", ".spec.js", ".test.jsx", ".spec.jsx"}) candidates.push_back(P + s);
  } else if (E == ".rb") {
    std::string_view d_rel = D;
    // For "lib/bar.rb", D is "lib" with no "lib/" prefix, so the last candidate is
    // "spec/lib/bar_spec.rb".
    if (d_rel.starts_with("lib/")) d_rel.remove_prefix(4);
    candidates.push_back(P + "_spec.rb");
    candidates.push_back(P + "_test.rb");
    candidates.push_back(JoinPath({D, "spec", N + "_spec.rb"}));
    candidates.push_back(JoinPath({"spec", d_rel, N + "_spec.rb"}));
  } else if (E == ".go") {
    candidates.push_back(P + "_test.go");
  } else if (E == ".py") {
    candidates.push_back(JoinPath({D, "test_" + N + ".py"}));
    candidates.push_back(P + "_test.py");
  } else if (E == ".rs") {
    // "src/net/conn.rs" keeps "net/conn"; outside a top-level "src/" only N is used.
    std::string R = source.starts_with("src/") ? P.substr(4) : N;
    candidates.push_back(JoinPath({"tests", R + ".rs"}));
    candidates.push_back(JoinPath({"tests", "test_" + N + ".rs"}));
    candidates.push_back(P + "_test.rs");
  }

  // The set holds views into all_files. Matches are exact strings, and the output keeps candidate
  // order, including repeats.
  std::unordered_set<std::string_view> files(all_files.begin(), all_files.end());
  std::vector<std::string> out;
  for (const std::string& c : candidates) {
    if (files.contains(c)) out.push_back(c);
  }
  return out;
}

}  // namespace zov::core::parse
