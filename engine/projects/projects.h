// Projects: the repositories a program works on together. A directory that
// holds several projects (a container) is a multi-root workspace; each
// project has its own data directory, graph database and gate settings.
//
//   auto [set, outcome] = Discover(cwd);   // reads zov.projects.yaml if any
//   if (outcome == OutcomeRootsFound) {
//     set.Open(open_graph);                 // every project's DB and gate config
//     auto owner = set.ProjectFor("api/main.go");
//     set.Close();
//   }
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/safetygate/config.h"

namespace zov::engine::projects {

// An open graph database of one project. The graph store's handle is
// plugged in through a GraphOpener; Close throws zov::Error on failure.
class GraphDB {
 public:
  virtual ~GraphDB() = default;
  virtual void Close() = 0;
};

// Opens the graph database <zov_dir>/db.sqlite with its objects directory.
// A failure whose message says the file does not exist ("no such file",
// "unable to open database", "does not exist") leaves the project unopened.
using GraphOpener =
    std::function<std::shared_ptr<GraphDB>(const std::string& db_path, const std::string& objects_dir)>;

struct Project {
  std::string Path;  // absolute, cleaned (as given for Single)
  std::string Name;  // from the projects file, else SmartName
  std::string ZovDir;
  bool Pinned = false;  // pinned projects sort first
  std::string Description;
  std::shared_ptr<GraphDB> DB;  // set by Set::Open when the database exists
  safetygate::Config GateConfig;

  // Whether path (absolute) lies in this project's directory.
  bool Owns(const std::string& path) const;
};

enum Outcome : int {
  OutcomeUnknown = 0,
  OutcomeRootsFound = 1,     // the set holds the projects found
  OutcomeContainer = 2,      // a directory of projects, none initialised (or named like one); empty set
  OutcomeUninitProject = 3,  // one project without a database; the set holds it, unopened
  OutcomeEmpty = 4,          // nothing project-like; empty set
};

class Set {
 public:
  std::string DiscoveryRoot;  // the directory of the projects file, or the starting directory
  std::string InvokedFrom;    // the cleaned starting directory; empty unless made by Discover

  Set() = default;

  // Sorted: pinned first, then by name.
  const std::vector<Project>& Projects() const { return projects_; }

  // Loads each project's gate config and opens its graph database; on a
  // failure closes what this call opened and throws ("loading gate config
  // for <name>: ...", "opening graph for <name>: ...").
  void Open(const GraphOpener& open);
  // Closes every open database; all failures are thrown together, one per line.
  void Close();

  // The project the program was started in: the deepest one holding
  // InvokedFrom; else, started below the root, a new unopened project for the
  // starting directory; else the first project. None for an empty set.
  std::optional<Project> Primary() const;
  // By exact name, else by the directory's base name.
  std::optional<Project> ByName(const std::string& name) const;
  // The deepest project owning path; a relative path is taken from DiscoveryRoot.
  std::optional<Project> ProjectFor(const std::string& path) const;

 private:
  friend std::pair<Set, Outcome> Discover(const std::string& start);
  friend Set Single(const std::string& dir);
  friend Set New(const std::string& root, std::vector<Project> projects);
  std::vector<Project> projects_;
};

// The projects that belong to start (never fails; unreadable parts are left
// out). Looks for zov.projects.yaml in start and up to 31 parents, not above
// $HOME, and adds initialised projects at and directly below that root.
std::pair<Set, Outcome> Discover(const std::string& start);

// Throws when dir has both zov.projects.yaml and a .zov directory, unless the
// projects file lists only the directory itself.
void CheckContainerInvariant(const std::string& dir);

// The projects listed in <root>/zov.projects.yaml, in file order, paths made
// absolute and cleaned; empty when there is no file. Throws zov::Error
// "reading <path>: ..." or "parsing <path>: ...".
std::vector<Project> LoadFile(const std::string& root);

// Writes <root>/zov.projects.yaml (paths relative to root, pinned first, then
// by name), unless it already holds exactly those bytes.
void SaveFile(const std::string& root, const std::vector<Project>& projects);

// A display name for dir from its manifests (package.json, go.mod,
// Cargo.toml, pyproject.toml), its README title, else its base name with
// "_" turned into "-". Empty only for an empty argument.
std::string SmartName(const std::string& dir);

// A set of exactly the one project at dir (taken as it is), not opened.
Set Single(const std::string& dir);

// A set of exactly these projects, sorted, rooted at root.
Set New(const std::string& root, std::vector<Project> projects);

}  // namespace zov::engine::projects
