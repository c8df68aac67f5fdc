/*
 * Reads and writes the graph refs JSON file in a data directory. LoadRefs parses it into Refs,
 * Save prunes Commits and writes the RefsJSON text atomically, and Pin chains a load, an update
 * and a save, so a load error stops Pin before anything is written.
 */
#include "engine/drift/graphrefs.h"

#include <algorithm>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/json.h"

namespace zov::engine::drift {

namespace {

std::string FilePath(const std::string& dataDir) {
  // An empty dataDir names the file relative to the current directory, and a trailing slash is not
  // doubled.
  return dataDir.empty() || dataDir.back() == '/' ? dataDir + "graph-refs.json" : dataDir + "/graph-refs.json";
}

}  // namespace

Refs LoadRefs(const std::string& dataDir) {
  std::optional<std::string> text = ReadFileIfExists(FilePath(dataDir));
  Refs r;
  if (!text) return r;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    throw Error("parsing graph-refs.json", e);
  }
  // Valid JSON that is an array or a scalar is refused here rather than read as empty refs.
  if (!doc.is_object()) throw Error("parsing graph-refs.json: not a JSON object");
  try {
    // Absent or null keys keep the defaults; a value of the wrong type throws inside get and is
    // wrapped with the file's name.
    if (auto it = doc.find("version"); it != doc.end() && !it->is_null()) r.Version = it->get<int64_t>();
    if (auto it = doc.find("refs"); it != doc.end() && !it->is_null()) r.Refs = it->get<std::map<std::string, std::string>>();
    if (auto it = doc.find("commits"); it != doc.end() && !it->is_null())
      r.Commits = it->get<std::map<std::string, int64_t>>();
  } catch (const std::exception& e) {
    throw Error("parsing graph-refs.json", e);
  }
  return r;
}

void Refs::Prune() {
  if (Commits.size() <= maxPinnedCommits) return;
  size_t excess = Commits.size() - maxPinnedCommits;
  std::set<std::string> pinned_by_ref;
  for (const auto& [name, sha] : Refs) pinned_by_ref.insert(sha);
  std::vector<std::pair<int64_t, std::string>> candidates;
  for (const auto& [sha, at] : Commits)
    if (!pinned_by_ref.contains(sha)) candidates.emplace_back(at, sha);
  // Pairs sort by time, then SHA, so among pins at the same second the smaller SHA is dropped
  // first.
  std::sort(candidates.begin(), candidates.end());
  // If ref pins leave too few candidates the loop stops early and Commits stays above the limit.
  for (size_t i = 0; i < candidates.size() && excess > 0; ++i, --excess) Commits.erase(candidates[i].second);
}

std::string RefsJSON(const Refs& refs) {
  nlohmann::ordered_json doc;
  doc["version"] = refs.Version;
  doc["refs"] = nlohmann::ordered_json::object();
  for (const auto& [name, sha] : refs.Refs) doc["refs"][name] = sha;
  if (!refs.Commits.empty()) {
    doc["commits"] = nlohmann::ordered_json::object();
    for (const auto& [sha, at] : refs.Commits) doc["commits"][sha] = at;
  }
  return IndentedJSON(doc);
}

void Refs::Save(const std::string& dataDir) {
  Prune();
  // An empty dataDir creates ".", matching the relative path FilePath gives.
  MakeDirs(dataDir.empty() ? "." : dataDir, 0755);
  WriteFileAtomic(FilePath(dataDir), RefsJSON(*this), 0644);
}

void Pin(const std::string& dataDir, std::string_view ref, std::string_view sha, std::time_t at) {
  Refs r = LoadRefs(dataDir);
  if (!sha.empty()) {
    if (!ref.empty()) r.Refs[std::string(ref)] = std::string(sha);
    r.Commits[std::string(sha)] = static_cast<int64_t>(at);
  }
  r.Save(dataDir);
}

}  // namespace zov::engine::drift
