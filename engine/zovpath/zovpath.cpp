#include "engine/zovpath/zovpath.h"

#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace zov::engine::zovpath {

namespace {

// Lexical clean: repeated separators and "." elements dropped, ".." resolved
// against the element before it (kept at the start of a relative path,
// dropped at the root); an empty result is ".".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view root, std::string_view rest) {
  if (root.empty()) return Clean(rest);
  std::string joined(root);
  joined += '/';
  joined += rest;
  return Clean(joined);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last element of a path, trailing separators ignored; "/" for the root
// and "." for an empty path.
std::string_view Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Everything before the last element, cleaned.
std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

}  // namespace

std::string Resolve(std::string_view root) {
  if (const char* env = std::getenv("ZOV_DIR"); env && *env) return env;
  std::string zov = Join(root, ".zov");
  if (IsDir(zov)) return zov;
  if (IsDir(Join(root, ".git"))) return Join(root, ".git/zov");
  return zov;
}

bool NeedsGitignore(std::string_view dir) {
  std::string parent = Dir(dir);
  return Base(parent) != ".git";
}

}  // namespace zov::engine::zovpath
