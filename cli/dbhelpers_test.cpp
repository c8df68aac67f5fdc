/*
 * Tests the command helpers against a throwaway project. Each test builds a Project, which points
 * the working directory, zovDir and modulesRulesPath at a temporary tree and restores them when it
 * goes out of scope. What turns a thrown exception into its message so error texts can be compared
 * directly; "" means the call returned normally. The tests cover opening the database, the
 * schema's keys, the fallback order of the module rules, the workspace file and resolving typed
 * identifiers.
 */
#include "cli/dbhelpers.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/hex.h"
#include "core/testutil/tempdir.h"
#include "engine/graph/nodes.h"

namespace zov::cli {
namespace {

namespace graph = engine::graph;

// A project directory made current, with zovDir and the rules path set as
// Main sets them; both restored afterwards.
class Project {
 public:
  // The old values are captured in the initializer list, before the body changes them, so the
  // destructor puts back exactly what was current.
  Project() : old_cwd_(std::filesystem::current_path()), old_dir_(zovDir), old_rules_(modulesRulesPath) {
    std::filesystem::current_path(tmp_.path());
    zovDir = tmp_.Path(".zov");
    modulesRulesPath = zovDir + "/rules/modules.yaml";
  }
  // Members are destroyed after this body runs, so the process has already left the temporary tree
  // by the time tmp_ is destroyed.
  ~Project() {
    std::filesystem::current_path(old_cwd_);
    zovDir = old_dir_;
    modulesRulesPath = old_rules_;
  }
  const testutil::TempDir& dir() const { return tmp_; }

 private:
  testutil::TempDir tmp_;
  std::filesystem::path old_cwd_;
  std::string old_dir_, old_rules_;
};

std::string What(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(DBHelpers, OpenDBNeedsTheDataDirectory) {
  Project p;
  // Before the data directory exists openDB throws; once the directory is made, opening creates
  // db.sqlite inside it.
  EXPECT_EQ(What([] { openDB(); }), "Zov not initialized. Run 'zov init' first");
  std::filesystem::create_directory(zovDir);
  graph::DB db = openDB();
  EXPECT_TRUE(std::filesystem::exists(zovDir + "/db.sqlite"));
}

TEST(DBHelpers, SchemaTextKeepsTheStoresEdgeKey) {
  Project p;
  std::filesystem::create_directory(zovDir);
  graph::DB db = openDB();
  applyDBSchema(db);
  auto pk = [&] {
    std::vector<std::string> cols;
    auto rows = db.Query("SELECT name FROM pragma_table_info('edges') WHERE pk > 0 ORDER BY pk");
    while (rows.Next()) cols.push_back(rows.Text(0));
    return cols;
  };
  EXPECT_EQ(pk(), (std::vector<std::string>{"src", "type", "dst"}));
  auto meta = db.QueryRow("SELECT count(*) FROM pragma_table_info('refs') WHERE name = 'meta'");
  EXPECT_EQ(meta->Int(0), 1);
}

TEST(DBHelpers, LoadMatcherFallback) {
  Project p;
  const std::string two = "modules:\n  - name: api\n    paths: [\"src/api/**\"]\n  - name: web\n    paths: [\"web/**\"]\n";
  // No rules file at all, then an empty one: zov.modules.yaml is read.
  p.dir().Write("zov.modules.yaml", two);
  EXPECT_EQ(loadMatcher().GetAllModules().size(), 2u);
  p.dir().Write(".zov/rules/modules.yaml", "modules: []\n");
  EXPECT_EQ(loadMatcher().GetAllModules().size(), 2u);
  // Rules with a module win.
  p.dir().Write(".zov/rules/modules.yaml", "modules:\n  - name: core\n    paths: [\"core/**\"]\n");
  ASSERT_EQ(loadMatcher().GetAllModules().size(), 1u);
  EXPECT_EQ(loadMatcher().GetAllModules()[0].Name, "core");
  // A parse error is the result; the fallback is not consulted.
  p.dir().Write(".zov/rules/modules.yaml", "modules: [\n  - name: {\n");
  EXPECT_NE(What([] { loadMatcher(); }), "");
}

TEST(DBHelpers, CurrentWorkspaceFile) {
  Project p;
  EXPECT_EQ(getCurrentWorkspace(), "");
  EXPECT_EQ(What([] { setCurrentWorkspace(""); }), "");  // nothing to remove: no error
  EXPECT_NE(What([] { setCurrentWorkspace("feat"); }), "");  // no data directory
  std::filesystem::create_directory(zovDir);
  setCurrentWorkspace("feat");
  EXPECT_EQ(*ReadFileIfExists(zovDir + "/workspace"), "feat\n");
  p.dir().Write(".zov/workspace", "feat\n\n  ");
  EXPECT_EQ(getCurrentWorkspace(), "feat");
  setCurrentWorkspace("");
  EXPECT_FALSE(std::filesystem::exists(zovDir + "/workspace"));
}

TEST(DBHelpers, ResolveID) {
  Project p;
  std::filesystem::create_directory(zovDir);
  graph::DB db = openDB();
  std::string cs = graph::InsertNodeDirect(db, "ChangeSet", {{"base", "a"}, {"head", "b"}});
  std::string hex = BytesToHex(cs);
  EXPECT_EQ(resolveID(db, hex), cs);
  EXPECT_EQ(What([&] { resolveID(db, hex, "Snapshot"); }), "expected Snapshot but found ChangeSet");
  // Seven hex digits are fewer than the eight a prefix needs, so the text is looked up as a whole
  // and not found. Eight digits match the one node.
  EXPECT_EQ(What([&] { resolveID(db, hex.substr(0, 7)); }), "not found: " + hex.substr(0, 7));
  EXPECT_EQ(resolveID(db, hex.substr(0, 8)), cs);
  EXPECT_EQ(What([&] { resolveID(db, "@snap:last", "Snapshot"); }).rfind("not found", 0), 0u);
}

}  // namespace
}  // namespace zov::cli
