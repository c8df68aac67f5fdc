// Shared by this package's tests: the collected-file records of a small
// source tree, built by running the real parser over each file, as the
// analysis would collect them.
//
//   analysisTree t = analysisTree::Of({{"a.ts", "import {f} from './b'"}, {"b.ts", "export function f() {}"}});
//   t.imports("a.ts")  -> {"b.ts"}
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cas/cas.h"
#include "core/parse/parser.h"
#include "core/parse/paths.h"
#include "engine/snapshot/analysis.h"

namespace zov::engine::snapshot::testing {

// The parser code of a path's extension, or "" for a file the analysis does
// not collect.
inline std::string codeOf(std::string_view path) {
  std::string_view ext = core::parse::PathExt(path);
  for (std::string_view code : {"go", "py", "rb", "rs", "ts", "tsx", "js", "jsx", "php", "cs"}) {
    if (ext.size() > 1 && ext.substr(1) == code) return std::string(code);
  }
  return "";
}

struct analysisTree {
  std::vector<fileInfo> files;
  filesByPathMap byPath;
  std::vector<pkgJSONInfo> manifests;
  langIndices indices;
  importGraphMap importGraph;

  // Files in the given (collection) order; package.json files become
  // manifests, files of other codes are dropped. Large trees are parsed on
  // up to eight threads, one parser each.
  static analysisTree Of(const std::vector<std::pair<std::string, std::string>>& sources,
                         const analysisRules& rules = {}) {
    analysisTree t;
    for (const auto& [path, content] : sources) {
      if (core::parse::PathBase(path) == "package.json") t.manifests.push_back({path, content});
      std::string code = codeOf(path);
      if (code.empty()) continue;
      fileInfo f;
      f.id = core::cas::NodeID("File", {{"path", path}, {"digest", core::cas::Blake3HashHex(content)}});
      f.path = path;
      f.lang = code;
      f.content = content;
      f.isTest = core::parse::IsTestFile(path);
      t.byPath[path] = t.files.size();
      t.files.push_back(std::move(f));
    }

    std::atomic<size_t> next{0};
    auto work = [&] {
      core::parse::Parser parser = core::parse::NewParser();
      for (size_t i; (i = next.fetch_add(1)) < t.files.size();) {
        fileInfo& f = t.files[i];
        core::parse::FullAnalysis a;
        try {
          a = parser.AnalyzeFull(f.content, f.lang);
        } catch (const std::exception&) {
          continue;  // as the analysis does: no parse results
        }
        f.exported = a.Calls.Exports;
        for (const core::parse::Symbol& s : a.Symbols) {
          if (!s.Name.empty() && (s.Kind == "function" || s.Kind == "method" || s.Kind == "func")) {
            f.declared.push_back(s.Name);
          }
        }
        f.parsed = std::move(a.Calls);
      }
    };
    unsigned threads = t.files.size() < 64 ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; i++) pool.emplace_back(work);
    work();
    for (std::thread& th : pool) th.join();

    t.indices = buildLangIndices(t.files, t.manifests);
    t.importGraph = buildImportGraph(t.files, t.byPath, t.indices, rules);
    return t;
  }

  const fileInfo& file(const std::string& path) const { return files.at(byPath.at(path)); }

  std::vector<std::string> imports(const std::string& path) const {
    auto it = importGraph.find(path);
    return it == importGraph.end() ? std::vector<std::string>{} : it->second;
  }
};

}  // namespace zov::engine::snapshot::testing
