#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/cas/cas.h"
#include "core/testutil/tempdir.h"
#include "engine/dirio/dirio.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {
namespace {

namespace fs = std::filesystem;
namespace kinds = core::graph;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class CheckoutTest : public ::testing::Test {
 protected:
  CheckoutTest()
      : db_(graph::DB::Open(tmp_.Path("db.sqlite"), tmp_.Path("objects"))), creator_(db_, nullptr) {}

  // A snapshot listing the given path -> content pairs, built by hand as a
  // peer might send it.
  std::string Snapshot(const std::vector<std::pair<std::string, std::string>>& files) {
    graph::Tx tx = db_.BeginTx();
    nlohmann::json digests = nlohmann::json::array();
    std::vector<std::string> ids;
    for (const auto& [path, content] : files) {
      std::string digest = graph::WriteObject(db_, content);
      ids.push_back(graph::InsertNode(tx, kinds::KindFile, {{"path", path}, {"lang", "go"}, {"digest", digest}}));
      digests.push_back(BytesToHex(ids.back()));
    }
    std::string snap = graph::InsertNode(tx, kinds::KindSnapshot, {{"fileDigests", digests}});
    for (const auto& id : ids) graph::InsertEdge(tx, snap, kinds::HAS_FILE, id, "");
    tx.Commit();
    return snap;
  }

  std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Every entry under dir, relative, with links shown as "-> target".
  static std::set<std::string> Tree(const std::string& dir) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), dir).string();
      if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
      out.insert(rel);
    }
    return out;
  }

  testutil::TempDir tmp_;
  graph::DB db_;
  Creator creator_;
};

// A real tree, captured and checked out into an empty directory, comes back
// byte for byte (links and ignored paths are not captured).
TEST_F(CheckoutTest, CaptureThenCheckoutRestoresTree) {
  testutil::TempDir repo("zov-repo");
  repo.Write("src/main.go", "package main\n\nfunc main() {}\n");
  repo.Write("src/deep/er/x.py", "print('x')\n");
  repo.Write("web/app.ts", "export const a = 1;\n");
  repo.Write("empty.txt", "");
  repo.Write("bin.dat", std::string("\0\1\2\xff", 4));
  repo.Write(".gitignore", "*.log\n");
  repo.Write("debug.log", "ignored\n");
  fs::create_symlink("src/main.go", repo.Path("link.go"));
  auto src = dirio::OpenDirectory(repo.Path());
  std::string snap = creator_.CreateSnapshot(*src);

  std::string out = tmp_.Path("out");
  CheckoutResult r = creator_.Checkout(snap, out, false);
  EXPECT_EQ(r.FilesWritten, 6);
  EXPECT_EQ(r.FilesSkipped, 0);
  EXPECT_EQ(r.TargetDir, out);
  auto diff = zov::Run({.argv = {"diff", "-r", "-x", "debug.log", "-x", "link.go", repo.Path(), out}});
  EXPECT_TRUE(diff.Ok()) << diff.out << diff.err;
  struct stat st {};
  ASSERT_EQ(::stat((out + "/src/main.go").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Again: everything matches, nothing is rewritten.
  r = creator_.Checkout(snap, out, false);
  EXPECT_EQ(r.FilesWritten, 0);
  EXPECT_EQ(r.FilesSkipped, 6);
}

TEST_F(CheckoutTest, ReplacesDifferingAndMissingFiles) {
  std::string snap = Snapshot({{"a.go", "package a\n"}, {"x/y/b.go", "package b\n"}});
  std::string out = tmp_.Path("out");
  fs::create_directories(out);
  std::ofstream(out + "/a.go") << "stale";
  fs::permissions(out + "/a.go", fs::perms(0600));
  CheckoutResult r = creator_.Checkout(snap, out, false);
  EXPECT_EQ(r.FilesWritten, 2);
  EXPECT_EQ(ReadFile(out + "/a.go"), "package a\n");
  EXPECT_EQ(ReadFile(out + "/x/y/b.go"), "package b\n");
  EXPECT_EQ(fs::status(out + "/a.go").permissions(), fs::perms(0644));
  // No temp files are left beside the targets.
  EXPECT_EQ(Tree(out), (std::set<std::string>{"a.go", "x", "x/y", "x/y/b.go"}));
}

TEST_F(CheckoutTest, Errors) {
  std::string out = tmp_.Path("out");
  EXPECT_EQ(ErrorOf([&] { creator_.Checkout(std::string(32, 'z'), out, false); }), "snapshot not found");
  std::string file = graph::InsertNodeDirect(db_, kinds::KindFile, {{"path", "a.go"}});
  EXPECT_EQ(ErrorOf([&] { creator_.Checkout(file, out, false); }), "not a snapshot: File");

  // A missing object stops the checkout after the files before it.
  std::string snap = Snapshot({{"a.go", "package a\n"}, {"b.go", "package b\n"}});
  std::string missing = core::cas::Blake3HashHex("package b\n");
  fs::remove(tmp_.Path("objects/" + missing));
  std::string err = ErrorOf([&] { creator_.Checkout(snap, out, false); });
  EXPECT_THAT(err, StartsWith("reading object " + missing.substr(0, 12) + ": "));
  EXPECT_FALSE(fs::exists(out + "/b.go"));

  // Nodes without a digest are skipped; without a path passed over.
  graph::Tx tx = db_.BeginTx();
  std::string no_digest = graph::InsertNode(tx, kinds::KindFile, {{"path", "nodigest.go"}});
  std::string no_path = graph::InsertNode(tx, kinds::KindFile, {{"digest", "abc"}});
  std::string odd = graph::InsertNode(tx, kinds::KindSnapshot, {{"odd", true}});
  graph::InsertEdge(tx, odd, kinds::HAS_FILE, no_digest, "");
  graph::InsertEdge(tx, odd, kinds::HAS_FILE, no_path, "");
  tx.Commit();
  CheckoutResult r = creator_.Checkout(odd, out, false);
  EXPECT_EQ(r.FilesSkipped, 1);
  EXPECT_EQ(r.FilesWritten, 0);

  // Cleaning a target that does not exist: the walk fails.
  std::string empty = Snapshot({});
  EXPECT_THAT(ErrorOf([&] { creator_.Checkout(empty, tmp_.Path("nowhere"), true); }),
              StartsWith("cleaning directory: "));
}

// Snapshots can come from other machines: paths that climb out, absolute
// paths, and links planted in the target never lead a write outside it.
TEST_F(CheckoutTest, WritesNothingOutsideTarget) {
  std::string out = tmp_.Path("out");
  std::string outside = tmp_.Path("outside");
  fs::create_directories(out);
  fs::create_directories(outside);

  for (const std::string path : {"../x", "/etc/x", "a/../../x", "..", ".", ""}) {
    std::string snap = Snapshot({{path, "evil\n"}});
    std::string err = ErrorOf([&] { creator_.Checkout(snap, out, false); });
    EXPECT_THAT(err, HasSubstr("refusing to write")) << path;
  }
  EXPECT_FALSE(fs::exists(tmp_.Path("x")));

  // A planted link to a directory outside, used as a parent.
  fs::create_directory_symlink(outside, out + "/sub");
  std::string snap = Snapshot({{"sub/evil.go", "evil\n"}});
  EXPECT_THAT(ErrorOf([&] { creator_.Checkout(snap, out, false); }), StartsWith("creating directory "));

  // A planted link as the file itself, and at the old fixed temp name.
  std::ofstream(outside + "/victim") << "precious";
  fs::create_symlink(outside + "/victim", out + "/a.go");
  snap = Snapshot({{"a.go", "evil\n"}});
  EXPECT_THAT(ErrorOf([&] { creator_.Checkout(snap, out, false); }), HasSubstr("symbolic link"));
  fs::remove(out + "/a.go");
  fs::create_symlink(outside + "/victim", out + "/b.go.tmp");
  snap = Snapshot({{"b.go", "fine\n"}});
  creator_.Checkout(snap, out, false);
  EXPECT_EQ(ReadFile(out + "/b.go"), "fine\n");
  EXPECT_TRUE(fs::is_symlink(out + "/b.go.tmp"));

  // A directory where the file belongs.
  fs::create_directories(out + "/d.go");
  snap = Snapshot({{"d.go", "x\n"}});
  EXPECT_THAT(ErrorOf([&] { creator_.Checkout(snap, out, false); }), HasSubstr("is a directory"));

  EXPECT_EQ(ReadFile(outside + "/victim"), "precious");
  EXPECT_EQ(Tree(outside), (std::set<std::string>{"victim"}));
}

TEST_F(CheckoutTest, CleanRemovesOnlyStaleScripts) {
  std::string out = tmp_.Path("work");
  std::string snap = Snapshot({{"src/keep.ts", "keep\n"}, {"src/app.go", "package app\n"}});
  for (const char* rel : {"src/old.ts", "src/old.go", "README", ".env.js", "build/gen.js", ".git/hook.js",
                          ".zov/x.js", "node_modules/m/index.js", "dist/out.js", "web/Comp.TSX", "web/.hidden.ts",
                          "web/view.jsx"}) {
    fs::create_directories(fs::path(out + "/" + rel).parent_path());
    std::ofstream(out + "/" + rel) << "x";
  }
  fs::create_symlink("nowhere.js", out + "/dangling.js");

  CheckoutResult r = creator_.Checkout(snap, out, false);
  EXPECT_EQ(r.FilesDeleted, 0);
  EXPECT_TRUE(fs::exists(out + "/src/old.ts"));

  r = creator_.Checkout(snap, out, true);
  EXPECT_EQ(r.FilesDeleted, 4);  // old.ts, Comp.TSX, view.jsx, the dangling link
  for (const char* gone : {"src/old.ts", "web/Comp.TSX", "web/view.jsx"}) EXPECT_FALSE(fs::exists(out + "/" + gone));
  EXPECT_FALSE(fs::is_symlink(out + "/dangling.js"));
  for (const char* kept : {"src/keep.ts", "src/app.go", "src/old.go", "README", ".env.js", "build/gen.js",
                           ".git/hook.js", ".zov/x.js", "node_modules/m/index.js", "dist/out.js", "web/.hidden.ts"}) {
    EXPECT_TRUE(fs::exists(out + "/" + kept)) << kept;
  }

  // A target named like a skipped directory is not cleaned at all.
  for (const char* name : {".work", "build"}) {
    std::string dir = tmp_.Path(name);
    fs::create_directories(dir);
    std::ofstream(dir + "/stale.ts") << "x";
    EXPECT_EQ(creator_.Checkout(snap, dir, true).FilesDeleted, 0);
    EXPECT_TRUE(fs::exists(dir + "/stale.ts"));
  }
}

}  // namespace
}  // namespace zov::engine::snapshot
