/*
 * Tests Resolve against real directory layouts built under a per-test temporary root, and tests
 * NeedsGitignore on literal path strings. SetUp saves and clears ZOV_DIR, and TearDown puts it
 * back, so the runner's environment cannot steer Resolve. Each Layouts case rebuilds the root from
 * nothing, then checks both the returned path and that no new entries appeared.
 */
#include "engine/zovpath/zovpath.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

namespace zov::engine::zovpath {
namespace {

namespace fs = std::filesystem;

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved_ stays empty when ZOV_DIR was unset, so TearDown unsets it again instead of setting it
    // to an empty value.
    if (const char* v = std::getenv("ZOV_DIR")) saved_ = v;
    ::unsetenv("ZOV_DIR");
    // Process id plus test name keeps concurrent test binaries and separate tests apart;
    // remove_all clears anything an earlier run left behind.
    root_ = fs::temp_directory_path() / ("zovpath-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    if (saved_) ::setenv("ZOV_DIR", saved_->c_str(), 1);
    else ::unsetenv("ZOV_DIR");
    fs::remove_all(root_);
  }
  void MakeDir(const std::string& rel) { fs::create_directories(root_ / rel); }
  // Only the kind of entry matters: IsDir rejects a regular file, so Resolve treats it like an
  // absent directory.
  void MakeFile(const std::string& rel) { std::ofstream(root_ / rel) << "gitdir: elsewhere\n"; }
  std::string R(const std::string& rel = "") const { return rel.empty() ? root_.string() : (root_ / rel).string(); }

  fs::path root_;
  std::optional<std::string> saved_;
};

TEST_F(ResolveTest, Layouts) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs, files;
    std::string want;  // relative to the root
  };
  const Case cases[] = {
      {"nothing exists: .zov, created by no one", {}, {}, ".zov"},
      {"both .zov and .git: .zov wins", {".zov", ".git"}, {}, ".zov"},
      {".zov is a regular file, .git a directory", {".git"}, {".zov"}, ".git/zov"},
      {".git is a file (linked worktree)", {}, {".git"}, ".zov"},
      {".git directory without zov inside", {".git"}, {}, ".git/zov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& d : c.dirs) MakeDir(d);
    for (const auto& f : c.files) MakeFile(f);
    EXPECT_EQ(Resolve(R()), R(c.want));
    // Resolving creates nothing.
    auto entries = std::distance(fs::directory_iterator(root_), fs::directory_iterator());
    EXPECT_EQ(static_cast<size_t>(entries), c.dirs.size() + c.files.size());
    EXPECT_FALSE(fs::exists(root_ / ".git/zov"));
  }
}

TEST_F(ResolveTest, SymlinkToDirectoryCounts) {
  MakeDir("real");
  MakeDir(".git");
  // stat follows the link, so .zov counts as a directory and wins over .git.
  fs::create_directory_symlink(root_ / "real", root_ / ".zov");
  EXPECT_EQ(Resolve(R()), R(".zov"));
}

TEST_F(ResolveTest, ZovDirEnvironment) {
  MakeDir(".zov");
  ::setenv("ZOV_DIR", "", 1);
  EXPECT_EQ(Resolve(R()), R(".zov")) << "empty ZOV_DIR is unset";
  ::setenv("ZOV_DIR", "rel/./data//dir", 1);
  EXPECT_EQ(Resolve(R()), "rel/./data//dir") << "returned unchanged, even with .zov present";
  ::setenv("ZOV_DIR", "/does/not/exist", 1);
  EXPECT_EQ(Resolve(R()), "/does/not/exist");
}

TEST_F(ResolveTest, JoinsAndCleansLexically) {
  EXPECT_EQ(Resolve(""), ".zov");
  MakeDir("a/.git");
  // The argument cleans to root/a, where .git exists, giving rule 3.
  EXPECT_EQ(Resolve(R("a//b/../.")), R("a/.git/zov"));
  EXPECT_EQ(Resolve(R() + "/"), R(".zov"));
}

TEST(NeedsGitignore, ByParentName) {
  struct Case {
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"/repo/.git/zov", false},
      {"/repo/.zov", true},
      {"/repo/.GIT/zov", true},   // compared byte for byte
      {"/elsewhere/data", true},  // any other ZOV_DIR
      {".git/zov", false},
      {"/repo/.git/zov/", true},  // the element before the last separator is zov itself
      {".zov", true},
  };
  // "/repo/.git/zov/" yields Dir "/repo/.git/zov", whose Base "zov" is not ".git", so true.
  for (const auto& c : cases) EXPECT_EQ(NeedsGitignore(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace zov::engine::zovpath
