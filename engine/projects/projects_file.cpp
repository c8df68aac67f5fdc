// zov.projects.yaml: the list of projects of a discovery root.
//
//   projects:
//     - path: api
//       name: API
//       pinned: true
//     - path: ../shared/web
#include <algorithm>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "engine/projects/internal.h"
#include "engine/projects/projects.h"

namespace zov::engine::projects {

namespace {

// The projects file's name, looked up directly in a discovery root and never in its
// subdirectories.
constexpr const char* kProjectsFile = "zov.projects.yaml";

// Reads entry[key] as text. A missing or null key gives "" so optional fields stay empty, while a
// list or mapping there throws "<key>: expected text", which LoadFile then prefixes with "parsing
// <path>".
std::string Scalar(const YAML::Node& entry, const char* key) {
  YAML::Node n = entry[key];
  if (!n || n.IsNull()) return "";
  if (!n.IsScalar()) throw Error(fmt::format("{}: expected text", key));
  return n.Scalar();
}

// Builds projects in file order. An empty document, or a projects key that is missing or null,
// gives an empty list. Null entries are skipped, and so are entries with an absent or empty path,
// so an entry holding only a name adds nothing.
std::vector<Project> ParseFile(const std::string& root, const std::string& text) {
  std::vector<Project> out;
  YAML::Node doc = YAML::Load(text);
  if (doc.IsNull()) return out;
  if (!doc.IsMap()) throw Error("the document is not a mapping");
  YAML::Node list = doc["projects"];
  if (!list || list.IsNull()) return out;
  if (!list.IsSequence()) throw Error("projects: expected a list");
  for (const auto& entry : list) {
    if (entry.IsNull()) continue;
    if (!entry.IsMap()) throw Error("projects: expected a list of mappings");
    Project p;
    std::string path = Scalar(entry, "path");
    if (path.empty()) continue;
    // A relative path is joined onto root, so with root /t/w the entry ../shared/lib loads as
    // /t/shared/lib; an absolute path is only cleaned.
    p.Path = lexpath::IsAbs(path) ? lexpath::Clean(path) : lexpath::Join(root, path);
    p.Name = Scalar(entry, "name");
    p.Description = Scalar(entry, "description");
    // pinned is optional. A value yaml-cpp cannot read as a bool, such as maybe, is turned into
    // this package's error instead of escaping as a YAML exception.
    if (YAML::Node pinned = entry["pinned"]; pinned && !pinned.IsNull()) {
      try {
        p.Pinned = pinned.as<bool>();
      } catch (const YAML::Exception&) {
        throw Error("pinned: expected true or false");
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Writes paths relative to root. A project whose path Rel cannot express relative to root is
// written as its own path, and projects without a path are left out.
std::string Render(const std::string& root, const std::vector<Project>& projects) {
  struct Entry {
    std::string path;
    const Project* project;
  };
  std::vector<Entry> entries;
  for (const auto& p : projects) {
    if (p.Path.empty()) continue;
    entries.push_back({lexpath::Rel(root, p.Path).value_or(p.Path), &p});
  }
  // Pinned first, then names compared byte by byte, so "" sorts before "api" and "Web" before
  // "api". Equal keys keep the caller's order, so the same input always renders the same bytes,
  // which SaveFile's unchanged check relies on.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.project->Pinned != b.project->Pinned) return a.project->Pinned;
    return a.project->Name < b.project->Name;
  });

  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "projects" << YAML::Value;
  // With no entries the sequence is emitted in flow style, giving "projects: []" instead of an
  // empty block list.
  if (entries.empty()) out << YAML::Flow;
  out << YAML::BeginSeq;
  for (const auto& e : entries) {
    out << YAML::BeginMap << YAML::Key << "path" << YAML::Value << e.path;
    if (!e.project->Name.empty()) out << YAML::Key << "name" << YAML::Value << e.project->Name;
    if (e.project->Pinned) out << YAML::Key << "pinned" << YAML::Value << true;
    if (!e.project->Description.empty()) {
      out << YAML::Key << "description" << YAML::Value << e.project->Description;
    }
    out << YAML::EndMap;
  }
  out << YAML::EndSeq << YAML::EndMap;
  if (!out.good()) throw Error("rendering projects file: " + out.GetLastError());
  return std::string(out.c_str()) + "\n";
}

}  // namespace

// A missing file gives an empty list. Read and parse failures are both wrapped with the file's
// path, so callers see "reading <path>: ..." or "parsing <path>: ...".
std::vector<Project> LoadFile(const std::string& root) {
  const std::string path = lexpath::Join(root, kProjectsFile);
  std::optional<std::string> text;
  try {
    text = ReadFileIfExists(path);
  } catch (const std::exception& e) {
    throw Error(fmt::format("reading {}", path), e);
  }
  if (!text) return {};
  try {
    return ParseFile(root, *text);
  } catch (const std::exception& e) {
    throw Error(fmt::format("parsing {}", path), e);
  }
}

void SaveFile(const std::string& root, const std::vector<Project>& projects) {
  // An empty root would put the file relative to the current directory, so it is refused before
  // anything is rendered.
  if (root.empty()) throw Error("projects: SaveFile requires a discovery root");
  const std::string text = Render(root, projects);
  const std::string path = lexpath::Join(root, kProjectsFile);
  try {
    // When the file already holds exactly the rendered bytes, nothing is written and the file
    // stays as it was. A read failure falls through to a fresh write.
    if (ReadFileIfExists(path) == text) return;
  } catch (const std::exception&) {
    // Unreadable: write it anew below.
  }
  try {
    WriteFileAtomic(path, text, 0644);
  } catch (const std::exception& e) {
    throw Error(fmt::format("writing {}", path), e);
  }
}

}  // namespace zov::engine::projects
