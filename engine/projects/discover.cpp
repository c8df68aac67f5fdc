// Discovery: which projects belong to the directory a program starts in.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string_view>
#include <sys/stat.h>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "core/base/quote.h"
#include "engine/projects/internal.h"
#include "engine/projects/projects.h"

namespace zov::engine::projects {

namespace {

using internal::EntryExists;
using internal::IsDir;
using internal::ResolveDataDir;

// Searched for in the start directory and its parents.
constexpr const char* kProjectsFile = "zov.projects.yaml";
constexpr int kMaxSearchDirs = 32;

// A root with one of these base names is reported as a container before anything else is
// considered.
constexpr std::array<std::string_view, 10> kContainerNames = {
    "projects", "code", "src", "dev", "work", "repos", "Documents", "workspace", "workspaces", "Developer"};

constexpr std::array<std::string_view, 13> kProjectMarkers = {
    ".git",      "package.json", "go.mod",       "Cargo.toml",       "pyproject.toml", "setup.py",  "Gemfile",
    "pom.xml",   "build.gradle", "build.gradle.kts", "composer.json", "deno.json",      "deno.jsonc"};

constexpr std::array<std::string_view, 14> kJunkDirs = {"out",   "tmp",    "temp",   "venv",    ".tox",
                                                         "dist",  ".idea",  ".venv",  "build",   ".cache",
                                                         "target", "vendor", ".vscode", "__pycache__"};

bool IsContainerName(std::string_view base) {
  for (auto n : kContainerNames) {
    if (n == base) return true;
  }
  return false;
}

// Every dot-prefixed name is already skipped by the first test, so the dot entries in the list are
// never reached.
bool IsJunkDir(std::string_view name) {
  if (name.empty() || name[0] == '.' || name == "node_modules") return true;
  for (auto n : kJunkDirs) {
    if (n == name) return true;
  }
  return false;
}

// Uses lstat, so a marker that is a link counts even when it dangles.
bool HasProjectMarker(const std::string& dir) {
  for (auto m : kProjectMarkers) {
    if (EntryExists(lexpath::Join(dir, m))) return true;
  }
  return false;
}

// Searches start and its parents for the projects file, in at most 32
// directories, never above $HOME.
std::string LocateProjectsFileRoot(const std::string& start) {
  std::string home;
  // With HOME unset or empty, home stays "", so only the 32-directory limit and the top of the
  // tree end the search.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') home = lexpath::Clean(h);
  std::string dir = start;
  // Starting at /h/u/a/b with the file in /h/u, the loop checks b, then a, then u and returns
  // /h/u. When nothing is found, start itself is returned.
  for (int i = 0; i < kMaxSearchDirs; ++i) {
    if (EntryExists(lexpath::Join(dir, kProjectsFile))) return dir;
    if (dir == home) break;
    std::string parent = lexpath::Dir(dir);
    // The search stops when taking the parent no longer changes the path.
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return start;
}

// Child directories (links not followed) without the skipped names, sorted.
std::vector<std::string> ReadChildDirs(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || IsJunkDir(name)) continue;
    std::string path = lexpath::Join(dir, name);
    bool is_dir = e->d_type == DT_DIR;
    // Some filesystems do not fill in d_type, so lstat decides. Links are never counted as
    // directories.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) out.push_back(std::move(path));
  }
  ::closedir(d);
  // readdir gives no set order, and sorting makes the candidates and the container check
  // repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

bool IsContainer(const std::string& root, const std::vector<std::string>& children) {
  // The checks run in order: a container name wins, a root with its own marker is never a
  // container, and one child with a .git directory is enough.
  if (IsContainerName(lexpath::Base(root))) return true;
  if (HasProjectMarker(root)) return false;
  int with_marker = 0;
  for (const auto& child : children) {
    if (IsDir(lexpath::Join(child, ".git"))) return true;
    if (HasProjectMarker(child)) ++with_marker;
  }
  // For example, children with package.json, go.mod and Cargo.toml make three, which is a
  // container, while two are not.
  return with_marker >= 3;
}

// A project for dir when its data directory holds a graph database.
std::optional<Project> ProjectAt(const std::string& dir) {
  std::string zov_dir = ResolveDataDir(dir);
  // A directory that merely looks like a project, without a db.sqlite, is not returned.
  if (!internal::PathExists(lexpath::Join(zov_dir, "db.sqlite"))) return std::nullopt;
  Project p;
  p.Path = lexpath::Clean(dir);
  p.Name = SmartName(p.Path);
  p.ZovDir = std::move(zov_dir);
  return p;
}

bool IsStrictlyInside(const std::string& outer, const std::string& inner) {
  auto rel = lexpath::Rel(outer, inner);
  if (!rel) return false;
  // For outer /w, inner /w/a gives "a", which is inside. Inner /w itself gives "." and a sibling
  // gives "../x", and neither is inside.
  return *rel != "." && *rel != ".." && rel->rfind("../", 0) != 0 && rel->rfind('/', 0) != 0;
}

// Removes every project that lies inside another one, with a warning: a
// nested project would be copied into itself by captures and spawns.
void DropNestedProjects(std::map<std::string, Project>& by_path) {
  std::vector<std::string> nested;
  // Only the inner path is dropped, so in a chain of three nested projects the outermost one
  // survives.
  for (const auto& [inner, _] : by_path) {
    for (const auto& [outer, __] : by_path) {
      if (!IsStrictlyInside(outer, inner)) continue;
      std::fprintf(stderr, "%s",
                   fmt::format("projects: dropping {} — it resolves INSIDE project {}. A project nested in another "
                               "breeds recursive copies on capture/spawn; fix zov.projects.yaml so projects are "
                               "siblings, not nested.\n",
                               Quote(inner), Quote(outer))
                       .c_str());
      nested.push_back(inner);
      // One enclosing project is enough to drop a path, so each path is recorded and warned about
      // once.
      break;
    }
  }
  // Erasing happens after both loops, so the map is not changed while it is being iterated.
  for (const auto& path : nested) by_path.erase(path);
}

bool IsSelfPointing(const std::string& projects_file) {
  try {
    auto text = ReadFileIfExists(projects_file);
    if (!text) return false;
    YAML::Node doc = YAML::Load(*text);
    if (!doc.IsMap()) return false;
    YAML::Node list = doc["projects"];
    // A file that lists exactly one project counts, and longer lists never do.
    if (!list || !list.IsSequence() || list.size() != 1) return false;
    YAML::Node entry = list[0];
    std::string path;
    if (entry.IsMap() && entry["path"] && entry["path"].IsScalar()) path = entry["path"].Scalar();
    // A missing or non-scalar path is treated as empty, and that counts as pointing at the file's
    // own directory.
    path = internal::TrimSpace(path);
    return path.empty() || path == "." || path == "./";
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::pair<Set, Outcome> Discover(const std::string& start) {
  Set set;
  set.InvokedFrom = lexpath::Clean(start);
  const std::string root = LocateProjectsFileRoot(set.InvokedFrom);
  set.DiscoveryRoot = root;

  std::map<std::string, Project> by_path;
  std::vector<Project> listed;
  try {
    // LoadFile's result is used only when it succeeds, and otherwise listed stays empty.
    listed = LoadFile(root);
  } catch (const std::exception&) {
    // An unreadable or invalid projects file is left out.
  }
  bool lists_other = false;
  // For example, listing "." and "a" drops the root entry, while listing only "." keeps it.
  for (const auto& p : listed) lists_other = lists_other || p.Path != root;
  for (auto& p : listed) {
    if (p.Path == root && lists_other) continue;
    // Listed paths missing on disk are skipped silently.
    if (!internal::PathExists(p.Path)) continue;
    if (p.Name.empty()) p.Name = SmartName(p.Path);
    p.ZovDir = ResolveDataDir(p.Path);
    // Keyed by path, so when a path is listed twice the later entry replaces the earlier one.
    by_path[p.Path] = std::move(p);
  }

  const std::vector<std::string> children = ReadChildDirs(root);
  std::vector<std::string> candidates = {root};
  candidates.insert(candidates.end(), children.begin(), children.end());
  for (const auto& dir : candidates) {
    // Listed entries take precedence, and the lookup cleans the path because ProjectAt stores
    // cleaned paths.
    if (by_path.count(lexpath::Clean(dir))) continue;
    if (auto p = ProjectAt(dir)) by_path.emplace(p->Path, std::move(*p));
  }

  // Nesting is checked only after both the listed and the found projects are merged.
  DropNestedProjects(by_path);

  // The container outcome for a container name returns an empty project list even when projects
  // were found.
  if (IsContainerName(lexpath::Base(root))) return {std::move(set), OutcomeContainer};
  if (!by_path.empty()) {
    // The map yields projects in path order, and SortProjects then moves pinned ones first and
    // orders by name.
    for (auto& [_, p] : by_path) set.projects_.push_back(std::move(p));
    internal::SortProjects(set.projects_);
    return {std::move(set), OutcomeRootsFound};
  }
  if (IsContainer(root, children)) return {std::move(set), OutcomeContainer};
  // A root with a marker but no graph database becomes a single project whose data directory may
  // not exist yet.
  if (!HasProjectMarker(root)) return {std::move(set), OutcomeEmpty};
  Project p;
  p.Path = root;
  p.Name = SmartName(root);
  p.ZovDir = ResolveDataDir(root);
  set.projects_.push_back(std::move(p));
  return {std::move(set), OutcomeUninitProject};
}

void CheckContainerInvariant(const std::string& dir) {
  if (dir.empty()) return;
  const std::string clean = lexpath::Clean(dir);
  const std::string yaml = lexpath::Join(clean, kProjectsFile);
  const std::string zov = lexpath::Join(clean, ".zov");
  // Only the combination of a projects file, a .zov directory and a list that names other paths
  // throws, and an empty dir skips the check.
  if (!EntryExists(yaml) || !IsDir(zov) || IsSelfPointing(yaml)) return;
  throw Error(fmt::format(
      "projects: this directory has both zov.projects.yaml AND .zov/, which is a misconfig\n"
      "  yaml at:  {}\n"
      "  .zov at:  {}\n"
      "\n"
      "zov.projects.yaml means \"this dir holds projects below me\".\n"
      ".zov/ means \"I AM the project\". Both can't be true at once.\n"
      "\n"
      "Two ways to fix:\n"
      "  1. If this dir is a container (your repos live in subdirs), delete the .zov/ here.\n"
      "  2. If this dir IS the project, delete zov.projects.yaml here.\n",
      yaml, zov));
}

}  // namespace zov::engine::projects
