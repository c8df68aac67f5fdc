// TESTS edges (which files a test file exercises) and CALLS edges (which
// files define what a file calls), derived from names, directories, resolved
// imports and exported and declared names. Files are visited in collection
// order, so the first call site between two files gives the CALLS edge its
// context and the last exporter of a name wins.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/parse/paths.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/snapshot/analysis.h"
#include "engine/snapshot/resolve.h"

namespace zov::engine::snapshot {

using core::parse::IsTestFile;
using core::parse::PathDir;

void writeTestsEdges(graph::Tx& tx, std::string_view snapshot_id, const std::vector<fileInfo>& files,
                     const filesByPathMap& byPath, const importGraphMap& importGraph, const analysisRules& rules) {
  std::unordered_map<std::string, std::vector<size_t>> goFilesByDir;
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].lang == "go") goFilesByDir[PathDir(files[i].path)].push_back(i);
  }

  auto pair = [&](const fileInfo& test, const fileInfo& target) {
    try {
      graph::InsertEdge(tx, test.id, "TESTS", target.id, snapshot_id);
    } catch (const std::exception& e) {
      if (rules.testsWriteErrorsFatal) throw Error("inserting TESTS edge", e);
    }
  };

  for (size_t t = 0; t < files.size(); t++) {
    const fileInfo& test = files[t];
    if (!test.isTest) continue;

    if (test.lang == "go") {
      if (auto it = goFilesByDir.find(PathDir(test.path)); it != goFilesByDir.end()) {
        for (size_t j : it->second) {
          if (j != t && !files[j].isTest) pair(test, files[j]);
        }
      }
    }

    // Everything reachable through resolved imports; test files on the way
    // (shared fixtures) are walked through but not paired.
    bool foundSourceDeps = false;
    std::unordered_set<std::string> visited{test.path};
    std::vector<std::string> queue{test.path};
    for (size_t head = 0; head < queue.size(); head++) {
      auto entry = importGraph.find(queue[head]);
      if (entry == importGraph.end()) continue;
      for (const std::string& dep : entry->second) {
        if (!visited.insert(dep).second) continue;
        queue.push_back(dep);
        if (IsTestFile(dep)) continue;
        if (auto f = byPath.find(dep); f != byPath.end()) {
          pair(test, files[f->second]);
          foundSourceDeps = true;
        }
      }
    }

    // A Rust integration test that reaches nothing: pair by file name.
    if (!foundSourceDeps && test.lang == "rs") {
      const std::vector<std::string> candidates{test.path};
      for (const fileInfo& f : files) {
        if (IsTestFile(f.path)) continue;
        std::vector<std::string> tests = core::parse::FindTestsForFile(f.path, candidates);
        if (std::find(tests.begin(), tests.end(), test.path) != tests.end()) pair(test, f);
      }
    }
  }
}

namespace {

// The lookups of call resolution, built once per run.
struct callIndices {
  std::unordered_map<std::string, size_t> exportIndex;  // name -> last file exporting it
  // directory -> declared name -> files declaring it, once per declaration
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<size_t>>> dirDeclIndex;
  std::vector<std::unordered_map<std::string, int>> exportCounts;  // per file: name -> times exported

  callIndices(const std::vector<fileInfo>& files) : exportCounts(files.size()) {
    for (size_t i = 0; i < files.size(); i++) {
      for (const std::string& name : files[i].exported) {
        exportIndex[name] = i;
        exportCounts[i][name]++;
      }
      auto& decls = dirDeclIndex[PathDir(files[i].path)];
      for (const std::string& name : files[i].declared) {
        decls[name].push_back(i);
        // Go names a method after its receiver (*File.Close); a call on a
        // local value knows only the method's own name.
        if (files[i].lang != "go") continue;
        if (size_t dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) {
          decls[name.substr(dot + 1)].push_back(i);
        }
      }
    }
  }

  int exportsOf(size_t file, const std::string& name) const {
    auto it = exportCounts[file].find(name);
    return it == exportCounts[file].end() ? 0 : it->second;
  }
};

// The targets of one call site, as paths, in rule order.
class callTargets {
 public:
  callTargets(const std::vector<fileInfo>& files, const filesByPathMap& byPath, const importGraphMap& importGraph,
              const langIndices& indices, const callIndices& calls, const analysisRules& rules)
      : files_(files), byPath_(byPath), importGraph_(importGraph), indices_(indices), calls_(calls), rules_(rules) {}

  // Sets up the per-caller state: declared names and, for Go, the bindings
  // of its imports.
  void startCaller(size_t caller) {
    caller_ = caller;
    const fileInfo& f = files_[caller];
    dir_ = PathDir(f.path);
    declared_ = std::unordered_set<std::string>(f.declared.begin(), f.declared.end());
    goAliases_.clear();
    if (f.lang != "go") return;
    for (const core::parse::Import& imp : f.parsed->Imports) {
      if (imp.Default.empty() || imp.Default == "_" || imp.Source.empty()) continue;
      goAliases_[imp.Default] = resolveGoImport(imp.Source, f.path, indices_.goPkgIndex);
    }
  }

  std::vector<std::string> of(const core::parse::CallSite& call) {
    out_.clear();
    const std::string& lang = files_[caller_].lang;
    if (lang == "go") {
      goTargets(call);
    } else if (lang == "rb" && rules_.rubyCallsByExports) {
      addExporter(call.CalleeName);
      addSelf(call.CalleeName);
    } else if (lang == "rs") {
      rustTargets(call);
    } else {
      bindingTargets(call);
    }
    if (rules_.dedupCallTargets && out_.size() >= 2) {
      std::unordered_set<std::string> seen;
      std::erase_if(out_, [&](const std::string& p) { return !seen.insert(p).second; });
    }
    return std::move(out_);
  }

 private:
  const fileInfo& caller() const { return files_[caller_]; }

  // The export index's file for the name, unless that is the caller.
  bool addExporter(const std::string& name) {
    auto it = calls_.exportIndex.find(name);
    if (it == calls_.exportIndex.end() || it->second == caller_ || files_[it->second].path == caller().path) {
      return false;
    }
    out_.push_back(files_[it->second].path);
    return true;
  }

  void addSelf(const std::string& name) {
    if (rules_.selfCalls && declared_.contains(name)) out_.push_back(caller().path);
  }

  // Each collected path once per time it exports the name.
  bool addExportersAmong(const std::vector<std::string>& paths, const std::string& name) {
    bool added = false;
    for (const std::string& p : paths) {
      auto f = byPath_.find(p);
      if (f == byPath_.end()) continue;
      for (int n = calls_.exportsOf(f->second, name); n > 0; n--) {
        out_.push_back(p);
        added = true;
      }
    }
    return added;
  }

  void goTargets(const core::parse::CallSite& call) {
    const std::string& name = call.CalleeName;
    if (call.IsMethodCall) {
      if (!call.CalleeObject.empty()) {
        if (auto it = goAliases_.find(call.CalleeObject); it != goAliases_.end()) addExportersAmong(it->second, name);
      }
    } else {
      addExporter(name);
    }
    if (!rules_.goDirDecls) return;
    // Methods on local values: whatever the caller's package declares.
    auto dir = calls_.dirDeclIndex.find(dir_);
    if (dir == calls_.dirDeclIndex.end()) return;
    if (auto decl = dir->second.find(name); decl != dir->second.end()) {
      for (size_t i : decl->second) out_.push_back(files_[i].path);
    }
  }

  void rustTargets(const core::parse::CallSite& call) {
    size_t sep = call.CalleeName.rfind("::");
    std::string name = sep == std::string::npos ? call.CalleeName : call.CalleeName.substr(sep + 2);
    bool added = false;
    if (auto imports = importGraph_.find(caller().path); imports != importGraph_.end()) {
      added = addExportersAmong(imports->second, name);
    }
    if (!added) addExporter(name);
    addSelf(call.CalleeName);
  }

  // Plain calls of a name that one of the caller's imports binds.
  void bindingTargets(const core::parse::CallSite& call) {
    if (call.IsMethodCall) return;
    const std::string& name = call.CalleeName;
    const fileInfo& f = caller();
    pathExistsFunc exists = [&](const std::string& p) { return byPath_.contains(p); };
    for (const core::parse::Import& imp : f.parsed->Imports) {
      auto named = imp.Named.find(name);
      bool binds = imp.Default == name || (named != imp.Named.end() && !named->second.empty());
      if (!binds) continue;
      if (imp.IsRelative) {
        if (auto hit = resolveRelativeScript(imp.Source, f.path, exists)) out_.push_back(*hit);
      } else if (isScriptLang(f.lang)) {
        if (auto it = indices_.pkgEntryIndex.find(imp.Source); it != indices_.pkgEntryIndex.end()) {
          out_.push_back(it->second);
        } else if (rules_.workspaceSubpaths) {
          if (auto hit = resolveWorkspaceSubpath(imp.Source, indices_.pkgEntryIndex, exists, /*withSrc=*/false)) {
            out_.push_back(*hit);
          }
        }
      }
    }
    addSelf(name);
  }

  const std::vector<fileInfo>& files_;
  const filesByPathMap& byPath_;
  const importGraphMap& importGraph_;
  const langIndices& indices_;
  const callIndices& calls_;
  const analysisRules& rules_;

  size_t caller_ = 0;
  std::string dir_;
  std::unordered_set<std::string> declared_;
  std::unordered_map<std::string, std::vector<std::string>> goAliases_;
  std::vector<std::string> out_;
};

}  // namespace

void writeCallsEdges(graph::Tx& tx, const std::vector<fileInfo>& files, const filesByPathMap& byPath,
                     const importGraphMap& importGraph, const langIndices& indices, const ProgressFunc* progress,
                     const analysisRules& rules) {
  callIndices calls(files);
  callTargets targets(files, byPath, importGraph, indices, calls, rules);
  for (size_t i = 0; i < files.size(); i++) {
    const fileInfo& caller = files[i];
    if (progress && *progress) (*progress)(static_cast<int>(i + 1), static_cast<int>(files.size()), caller.path);
    if (!caller.parsed) continue;
    targets.startCaller(i);
    for (const core::parse::CallSite& call : caller.parsed->Calls) {
      for (const std::string& target : targets.of(call)) {
        auto callee = byPath.find(target);
        if (callee == byPath.end()) continue;
        nlohmann::json site = {{"calleeName", call.CalleeName},
                               {"callerFile", caller.path},
                               {"calleeFile", target},
                               {"line", call.Range.Start.Row}};
        try {
          std::string siteID = graph::InsertNode(tx, "Symbol", site);
          graph::InsertEdge(tx, caller.id, "CALLS", files[callee->second].id, siteID);
        } catch (const std::exception&) {
          // A call site that cannot be written costs only its own edge.
        }
      }
    }
  }
}

}  // namespace zov::engine::snapshot
