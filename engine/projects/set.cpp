// Sets of projects: opening their databases together and finding the
// project that owns a path or a name.
#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/lexpath.h"
#include "engine/projects/internal.h"
#include "engine/projects/projects.h"

namespace zov::engine::projects {

namespace {

// Decides from the message text alone whether an open failure means the database file is absent,
// so Open can skip that project. Any other wording aborts the whole Open.
bool IsNotExistError(std::string_view message) {
  return message.find("no such file") != std::string_view::npos ||
         message.find("unable to open database") != std::string_view::npos ||
         message.find("does not exist") != std::string_view::npos;
}

// dir equals prefix or lies below it.
bool HasPrefixDir(const std::string& dir, const std::string& prefix) {
  // "/" is handled apart because the general test would require "//" after it. Otherwise the byte
  // after the prefix must be '/': /w/app/webby lies below /w/app, but /w/appx does not.
  if (dir == prefix) return true;
  if (prefix == "/") return lexpath::IsAbs(dir);
  return dir.size() > prefix.size() && dir.compare(0, prefix.size(), prefix) == 0 && dir[prefix.size()] == '/';
}

// Builds an unopened project: the path is kept as given, DB is null and GateConfig is the default.
Project MakeProject(const std::string& dir) {
  Project p;
  p.Path = dir;
  p.Name = SmartName(dir);
  p.ZovDir = internal::ResolveDataDir(dir);
  return p;
}

}  // namespace

// Ownership follows from Rel. No result, as for a relative argument, means not owned. A result of
// ".." or starting "../" means outside: Path /w/api and /w/apiary/x give ../apiary/x, so false.
bool Project::Owns(const std::string& path) const {
  if (Path.empty()) return false;
  auto rel = lexpath::Rel(Path, path);
  if (!rel) return false;
  // "..name" is a file inside the project, not a step out of it.
  return *rel != ".." && rel->rfind("../", 0) != 0;
}

// Works in set order and loads the gate config before opening the database. opened lists only the
// handles this call made, so a later failure closes exactly those.
void Set::Open(const GraphOpener& open) {
  std::vector<Project*> opened;
  auto rollback = [&] {
    for (Project* p : opened) {
      try {
        p->DB->Close();
      } catch (const std::exception&) {
        // The open failure is what the caller needs to see.
      }
      p->DB.reset();
    }
  };
  for (auto& p : projects_) {
    // A project with no data directory gets a default config and no database.
    if (p.ZovDir.empty()) {
      p.GateConfig = safetygate::Config{};
      continue;
    }
    try {
      p.GateConfig = safetygate::LoadConfig(p.ZovDir);
    } catch (const std::exception& e) {
      rollback();
      throw Error(fmt::format("loading gate config for {}", p.Name), e);
    }
    try {
      p.DB = open(lexpath::Join(p.ZovDir, "db.sqlite"), lexpath::Join(p.ZovDir, "objects"));
      // An opener may return null; such a project is not tracked for rollback.
      if (p.DB) opened.push_back(&p);
    } catch (const std::exception& e) {
      // A missing database skips the project without rollback; projects opened earlier stay open.
      if (IsNotExistError(e.what())) continue;
      rollback();
      throw Error(fmt::format("opening graph for {}", p.Name), e);
    }
  }
}

// Every handle is closed and reset even after earlier failures, and the messages are joined by
// newlines into one error.
void Set::Close() {
  std::string failures;
  for (auto& p : projects_) {
    if (!p.DB) continue;
    try {
      p.DB->Close();
    } catch (const std::exception& e) {
      if (!failures.empty()) failures += "\n";
      failures += fmt::format("closing {}: {}", p.Name, e.what());
    }
    p.DB.reset();
  }
  if (!failures.empty()) throw Error(failures);
}

// Picks the project whose cleaned path is the longest one containing InvokedFrom: with /w/app and
// /w/app/web, /w/app/web/src picks web. Failing that, a directory strictly below DiscoveryRoot
// becomes a new project built by MakeProject, which is not added to the set. Otherwise the first
// project is returned.
std::optional<Project> Set::Primary() const {
  if (projects_.empty()) return std::nullopt;
  if (!InvokedFrom.empty()) {
    const std::string invoked = lexpath::Clean(InvokedFrom);
    const Project* best = nullptr;
    size_t best_len = 0;
    for (const auto& p : projects_) {
      std::string path = lexpath::Clean(p.Path);
      if (HasPrefixDir(invoked, path) && (best == nullptr || path.size() > best_len)) {
        best = &p;
        best_len = path.size();
      }
    }
    if (best != nullptr) return *best;
    const std::string root = lexpath::Clean(DiscoveryRoot);
    if (invoked != root && HasPrefixDir(invoked, root)) return MakeProject(invoked);
  }
  return projects_.front();
}

// Exact names are checked across all projects before any base name, so a name match always beats a
// base-name match.
std::optional<Project> Set::ByName(const std::string& name) const {
  if (name.empty()) return std::nullopt;
  for (const auto& p : projects_) {
    if (p.Name == name) return p;
  }
  for (const auto& p : projects_) {
    if (lexpath::Base(p.Path) == name) return p;
  }
  return std::nullopt;
}

std::optional<Project> Set::ProjectFor(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  // A relative path is joined to DiscoveryRoot. Among owners, the one with the longest raw Path,
  // which is the deepest, wins.
  const std::string abs = lexpath::IsAbs(path) ? lexpath::Clean(path) : lexpath::Join(DiscoveryRoot, path);
  const Project* best = nullptr;
  for (const auto& p : projects_) {
    if (p.Owns(abs) && (best == nullptr || p.Path.size() > best->Path.size())) best = &p;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

Set Single(const std::string& dir) {
  Set set;
  set.DiscoveryRoot = dir;
  set.projects_.push_back(MakeProject(dir));
  return set;
}

// The projects are sorted here, so Projects() is ordered whatever order the caller passed.
Set New(const std::string& root, std::vector<Project> projects) {
  Set set;
  set.DiscoveryRoot = root;
  set.projects_ = std::move(projects);
  internal::SortProjects(set.projects_);
  return set;
}

}  // namespace zov::engine::projects
