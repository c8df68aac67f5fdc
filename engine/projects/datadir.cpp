/*
 * Holds the shared helpers of project discovery: choosing a project's data directory, three
 * stat-based existence tests, ordering projects and trimming text.
 */
#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#include "core/base/lexpath.h"
#include "core/base/trim.h"
#include "engine/projects/internal.h"

namespace zov::engine::projects::internal {

std::string ResolveDataDir(const std::string& root) {
  // A non-empty ZOV_DIR wins for every root, so all projects share one data directory.
  if (const char* env = std::getenv("ZOV_DIR"); env != nullptr && *env != '\0') return env;
  if (std::string dot = lexpath::Join(root, ".zov"); IsDir(dot)) return dot;
  if (IsDir(lexpath::Join(root, ".git"))) return lexpath::Join(root, ".git", "zov");
  // Reached when neither .zov nor .git is a directory, and the returned path may not exist yet.
  return lexpath::Join(root, ".zov");
}

bool EntryExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow a final link, so even a dangling link counts as an entry.
  return ::lstat(path.c_str(), &st) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // Follows links, so a dangling link counts as missing.
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SortProjects(std::vector<Project>& projects) {
  std::stable_sort(projects.begin(), projects.end(), [](const Project& a, const Project& b) {
    // Pinned projects come first, and ties on name keep their input order because the sort is
    // stable.
    if (a.Pinned != b.Pinned) return a.Pinned;
    return a.Name < b.Name;
  });
}

std::string TrimSpace(const std::string& s) { return std::string(TrimASCIISpace(s)); }

}  // namespace zov::engine::projects::internal
