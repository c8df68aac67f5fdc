// Import resolution, test pairing and call resolution over real trees found
// on this machine: Debian's Go standard library (golang-1.19-src), the Rust
// crates of /usr/share/cargo/registry (librust-*-dev) and the npm packages
// of third_party laid out under one packages/ directory. Each test logs the
// share of imports that resolved to a file of the tree; a tree that is
// absent skips its test.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "core/base/file.h"
#include "engine/graph/edges.h"
#include "engine/graph/test_util.h"
#include "engine/snapshot/analysis_testing.h"
#include "engine/snapshot/resolve.h"

namespace zov::engine::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::analysisTree;
using Sources = std::vector<std::pair<std::string, std::string>>;

// Files strictly larger than this are skipped; a file of exactly 512000 bytes is kept.
constexpr size_t kMaxObjectSize = 512000;  // the analysis collects nothing larger

// Source files and manifests below root, as paths under prefix, sorted.
void collect(const fs::path& root, const std::string& prefix, Sources& out) {
  // Pairs of prefixed relative path and absolute path, so sorting orders by the path the analysis
  // will see. Contents are read only after the sort, so out receives them in that order.
  std::vector<std::pair<std::string, fs::path>> found;
  // One error code serves every call, and all calls use the non-throwing overloads. On failure,
  // file_size reports the largest uintmax_t, so an unreadable size drops the file at the size
  // check.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A failed construction or increment ends the walk, keeping what was found so far, rather than
    // retrying the same entry.
    if (ec) break;
    // Symlinks are tested first because is_regular_file follows links; a linked file is never
    // collected, only regular files are.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    // generic_string gives "/" separators, the form every resolution rule expects.
    std::string rel = fs::relative(it->path(), root, ec).generic_string();
    // Keeps files for which testing::codeOf returns a code, plus every package.json, which feeds
    // the package entry index.
    if (testing::codeOf(rel).empty() && it->path().filename() != "package.json") continue;
    if (it->file_size(ec) > kMaxObjectSize) continue;
    found.emplace_back(prefix + rel, it->path());
  }
  // Sorting makes the result independent of the walk's order, so indices that keep the last file
  // of a key give the same answer on every run.
  std::sort(found.begin(), found.end());
  for (auto& [rel, abs] : found) out.emplace_back(rel, ReadFile(abs.string()));
}

// Imports with at least one resolved path, per language code.
void logShares(const std::string& tree, const analysisTree& t) {
  // A std::map, so languages are logged in sorted code order.
  std::map<std::string, std::pair<size_t, size_t>> byLang;  // code -> (resolved, total)
  for (const fileInfo& f : t.files) {
    if (!f.parsed) continue;
    for (const core::parse::Import& imp : f.parsed->Imports) {
      // An entry is created only for a file that has an import, so a language whose files import
      // nothing gets no log line.
      auto& [resolved, total] = byLang[f.lang];
      total++;
      // Uses the default analysisRules. An import counts as resolved when it yields at least one
      // path.
      if (!resolveImport(f, imp, t.byPath, t.indices).empty()) resolved++;
    }
  }
  for (const auto& [lang, counts] : byLang) {
    // Percent of resolved imports, 0 when there are none; for example, 30 of 40 gives 75.
    double share = counts.second ? 100.0 * counts.first / counts.second : 0;
    std::cout << "[resolve] " << tree << " " << lang << ": " << counts.first << " of " << counts.second
              << " imports resolved (" << share << "%), " << t.files.size() << " files\n";
    ::testing::Test::RecordProperty(tree + "_" + lang + "_resolved_percent", std::to_string(share));
  }
}

bool contains(const std::vector<std::string>& paths, const std::string& p) {
  return std::find(paths.begin(), paths.end(), p) != paths.end();
}

class RealTrees : public graph::testing::GraphTest {
 protected:
  // Pairing and call resolution over the whole tree in one transaction.
  void writeEdges(const analysisTree& t) {
    // Both writers share one transaction, committed once after both have run. The edge count is
    // read after the commit.
    graph::Tx tx = db_.BeginTx();
    writeTestsEdges(tx, "snapshot", t.files, t.byPath, t.importGraph);
    writeCallsEdges(tx, t.files, t.byPath, t.importGraph, t.indices);
    tx.Commit();
    std::cout << "[resolve] " << graph::EdgeCount(db_) << " TESTS and CALLS edges\n";
  }
};

TEST_F(RealTrees, GoStandardLibrary) {
  fs::path root = "/usr/share/go-1.19/src";
  // A single known file decides whether the tree is present.
  if (!fs::exists(root / "net/http/server.go")) GTEST_SKIP() << "no Go sources under " << root;
  Sources sources;
  // An empty prefix keeps paths relative to src, matching Go import paths such as net/textproto.
  collect(root, "", sources);
  analysisTree t = analysisTree::Of(sources);
  logShares("go-stdlib", t);

  EXPECT_TRUE(contains(t.imports("net/http/server.go"), "net/textproto/reader.go"));
  std::vector<std::string> print = t.imports("fmt/print.go");
  EXPECT_TRUE(contains(print, "internal/fmtsort/sort.go"));
  EXPECT_TRUE(contains(print, "unicode/utf8/utf8.go"));
  // resolveGoImport drops files in the importer's own directory, so nothing under fmt/ may appear.
  EXPECT_FALSE(std::any_of(print.begin(), print.end(), [](const std::string& p) { return p.starts_with("fmt/"); }))
      << "a package never resolves into its own directory";
}

TEST_F(RealTrees, RustCrateRegistry) {
  fs::path root = "/usr/share/cargo/registry";
  if (!fs::is_directory(root)) GTEST_SKIP() << "no crates under " << root;
  Sources sources;
  std::vector<std::string> rayon;
  // Each registry entry counts as a crate only if it has src/lib.rs, and is collected under
  // "<entry name>/" so that findRustCrateRoot finds "<name>/src".
  for (const fs::directory_entry& crate : fs::directory_iterator(root)) {
    std::string name = crate.path().filename().string();
    if (!fs::exists(crate.path() / "src/lib.rs")) continue;
    // rayon-core directories are left out of the mod iter check; every other rayon- crate is
    // expected to declare it.
    if (name.starts_with("rayon-") && !name.starts_with("rayon-core")) rayon.push_back(name);
    collect(crate.path(), name + "/", sources);
  }
  if (sources.empty()) GTEST_SKIP() << "no crate sources under " << root;
  // collect sorts only within one crate, and directory_iterator order is unspecified, so the whole
  // list is sorted again.
  std::sort(sources.begin(), sources.end());
  analysisTree t = analysisTree::Of(sources);
  logShares("cargo-registry", t);
  for (const std::string& crate : rayon) {
    // mod iter; in lib.rs is looked up in src, trying iter.rs before iter/mod.rs; the check
    // expects the mod.rs form.
    EXPECT_TRUE(contains(t.imports(crate + "/src/lib.rs"), crate + "/src/iter/mod.rs")) << "mod iter; of " << crate;
  }
  writeEdges(t);
}

TEST_F(RealTrees, NpmPackagesUnderOnePackagesDirectory) {
  fs::path modules = fs::path(ZOV_SOURCE_DIR) / "third_party/node_modules";
  if (!fs::is_directory(modules)) GTEST_SKIP() << "no npm packages under " << modules;
  Sources sources;
  // Dot-prefixed entries are skipped; scoped @ directories hold one more level and become
  // packages/@scope/name/.
  for (const fs::directory_entry& entry : fs::directory_iterator(modules)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    if (name.starts_with("@")) {
      for (const fs::directory_entry& scoped : fs::directory_iterator(entry.path())) {
        collect(scoped.path(), "packages/" + name + "/" + scoped.path().filename().string() + "/", sources);
      }
    } else {
      collect(entry.path(), "packages/" + name + "/", sources);
    }
  }
  fs::path lodash = fs::path(ZOV_BINARY_DIR) / "testdata/npm/lodash-4.17.21";
  // A lodash tree from the build directory joins as packages/lodash/ when present.
  if (fs::is_directory(lodash)) collect(lodash, "packages/lodash/", sources);
  std::sort(sources.begin(), sources.end());
  analysisTree t = analysisTree::Of(sources);
  logShares("npm-packages", t);

  const std::string binding = "packages/tree-sitter-go/bindings/node/index.js";
  // Checked only when both the binding file and an entry for node-gyp-build exist in this tree.
  if (t.byPath.contains(binding) && t.indices.pkgEntryIndex.contains("node-gyp-build")) {
    EXPECT_TRUE(contains(t.imports(binding), t.indices.pkgEntryIndex.at("node-gyp-build")))
        << "require(\"node-gyp-build\") names another package of the tree";
  }
  writeEdges(t);
}

}  // namespace
}  // namespace zov::engine::snapshot
