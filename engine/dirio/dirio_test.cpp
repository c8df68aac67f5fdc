/*
 * Exercises OpenDirectory on throwaway trees under the system temp directory. The tests check walk
 * order, the bytes the identifier hashes, lookups, error messages and the files left out. They
 * also compare the walked set with git's own answer for the same ignore rules. Cache behaviour is
 * covered too: a StatCache or DigestLookup vouches for unchanged files, the racy window keeps
 * recent files from being stored, and entries for deleted paths are dropped. Age moves times back
 * an hour so reads count as stable.
 */
#include "engine/dirio/dirio.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/subprocess.h"
#include "core/cas/cas.h"

namespace zov::engine::dirio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DirTest : public ::testing::Test {
 protected:
  // Each test gets a directory named after the process and the test, cleared first in case an
  // earlier run left it. The walked tree and the cache data sit side by side, so cache files never
  // show up in the walk.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("zov-dirio-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "tree";
    data_ = base_ / "data";
    fs::create_directories(root_);
    fs::create_directories(data_);
  }
  void TearDown() override { fs::remove_all(base_); }

  void Write(const std::string& rel, const std::string& bytes) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Moves every modification time an hour back, beyond the racy window.
  static void Age(const fs::path& dir) {
    timespec old[2];
    ::clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 3600;
    old[1] = old[0];
    // Directories are aged too; links are skipped so their targets keep their own times.
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_symlink()) ::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
  }
  static std::vector<std::string> Paths(const DirectorySource& s) {
    std::vector<std::string> out;
    for (const auto& f : s.GetFiles()) out.push_back(f.Path);
    return out;
  }

  fs::path base_, root_, data_;
};

TEST_F(DirTest, WalkOrderAndIdentifier) {
  Write("a-b.go", "package ab\n");
  Write("a/x.go", "package a\n");
  Write("z.unknownext", "?");
  auto src = OpenDirectory(root_.string());
  // A directory's entries come in name order, with a subdirectory's files in its place. The name a
  // sorts before a-b.go because it is a prefix of it, so a/x.go comes first.
  EXPECT_THAT(Paths(*src), ElementsAre("a/x.go", "a-b.go", "z.unknownext"));
  EXPECT_EQ(src->GetFiles()[0].Lang, "go");
  EXPECT_EQ(src->GetFiles()[2].Lang, "blob");
  EXPECT_EQ(src->GetFiles()[0].AbsPath, (root_ / "a/x.go").string());
  EXPECT_EQ(*src->GetFiles()[1].Content, "package ab\n");
  EXPECT_TRUE(src->GetFiles()[1].CachedDigest.empty());
  EXPECT_EQ(src->SourceType(), "directory");

  // The identifier takes paths in byte order: a-b.go before a/x.go.
  using core::cas::Blake3HashHex;
  // Whole paths sort the other way because '-' is 0x2D and '/' is 0x2F. Each file adds its path, a
  // NUL, its hex digest and a NUL.
  std::string fed = std::string("a-b.go") + '\0' + Blake3HashHex("package ab\n") + '\0' + "a/x.go" + '\0' +
                    Blake3HashHex("package a\n") + '\0' + "z.unknownext" + '\0' + Blake3HashHex("?") + '\0';
  EXPECT_EQ(src->Identifier(), Blake3HashHex(fed));

  EXPECT_EQ(src->GetFile("a-b.go").Path, "a-b.go");
  try {
    // Lookup hashes the path bytes as given, with no normalizing, so a ./ prefix finds nothing.
    src->GetFile("./a-b.go");
    FAIL() << "paths are matched byte for byte";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "file not found: ./a-b.go");
  }
}

TEST_F(DirTest, EmptyTree) {
  // The trailing slash is trimmed from the root, and with no files the identifier is the hash of
  // no bytes.
  auto src = OpenDirectory(root_.string() + "/");
  EXPECT_TRUE(src->GetFiles().empty());
  EXPECT_EQ(src->Identifier(), core::cas::Blake3HashHex(""));
  EXPECT_EQ(src->RootPath(), root_.string());
}

TEST_F(DirTest, LeavesOutIgnoredLinksAndSpecialFiles) {
  // The expected list also leaves out .git and .zov, which this .gitignore does not name, and
  // node_modules at any depth.
  Write(".gitignore", "node_modules/\n*.log\n");
  Write(".git/config", "x");
  Write(".zov/db.sqlite", "x");
  Write("node_modules/p/index.js", "x");
  Write("web/node_modules/q.js", "x");
  Write("debug.log", "x");
  Write("src/main.go", "package main\n");
  Write("src/dir/inner.txt", "t");
  // Links to a file, to a directory and to nothing must all be left out.
  fs::create_symlink("main.go", root_ / "src/link.go");
  fs::create_directory_symlink("dir", root_ / "src/linkdir");
  fs::create_symlink("/nonexistent", root_ / "dangling");
  ASSERT_EQ(::mkfifo((root_ / "src/pipe").c_str(), 0644), 0);
  // The socket stays bound until the tree has been opened, so its file exists while the walk runs.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{.sun_family = AF_UNIX};
  std::string sock_path = (root_ / "s.sock").string();
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  // Reaching the FIFO at all would block a plain read; it must be skipped.
  auto src = OpenDirectory(root_.string());
  ::close(sock);
  EXPECT_THAT(Paths(*src), ElementsAre(".gitignore", "src/dir/inner.txt", "src/main.go"));
}

TEST_F(DirTest, OpenErrors) {
  Write("file.txt", "x");
  try {
    OpenDirectory((root_ / "file.txt").string());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), (root_ / "file.txt").string() + " is not a directory");
  }
  try {
    OpenDirectory((root_ / "missing").string());
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("stat directory: "));
  }
  // A directory named .gitignore makes loading the ignore patterns fail.
  fs::create_directory(root_ / ".gitignore");
  try {
    OpenDirectory(root_.string());
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("loading ignore patterns: "));
  }
}

TEST_F(DirTest, FileVanishingAfterTheWalk) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  Write("c.txt", "c");
  // on_walked runs after the walk has found all three files and before any is read. Removing b
  // here therefore makes its read fail and the open throw.
  auto remove_b = [&](size_t n) {
    EXPECT_EQ(n, 3u);
    fs::remove(root_ / "b.txt");
  };
  try {
    OpenDirectory(root_.string(), {.on_walked = remove_b});
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("reading file " + (root_ / "b.txt").string() + ": "));
  }

  // When the stat cache vouches for it, the record is made without reading.
  Write("b.txt", "b");
  // Aging puts the files outside the racy window, so the first open below stores their digests in
  // this in-memory cache. The second open then vouches for b from the stat taken during the walk
  // and never reads it.
  Age(root_);
  auto cache = cache::LoadStatCache(data_.string());
  OpenDirectory(root_.string(), WithStatCache(*cache));
  OpenOptions opts = WithStatCache(*cache);
  opts.on_walked = remove_b;
  auto src = OpenDirectory(root_.string(), opts);
  auto b = src->GetFile("b.txt");
  EXPECT_FALSE(b.Content);
  EXPECT_EQ(b.CachedDigest, core::cas::Blake3HashHex("b"));
}

TEST_F(DirTest, WarmCacheReadsNothingAndKeepsTheIdentifier) {
  Write("main.go", "package main\n");
  Write("pkg/lib.py", "x = 1\n");
  Write("pkg/deep/data.json", "{}");
  Age(root_);
  // This cache is fresh and never saved, so the cache loaded next starts empty as well.
  auto cold = OpenDirectory(root_.string(), WithStatCache(*cache::LoadStatCache(data_.string())));
  {
    auto c = cache::LoadStatCache(data_.string());
    OpenDirectory(root_.string(), WithStatCache(*c));
    EXPECT_EQ(c->EntryCount(), 3u);
    EXPECT_EQ(c->DirCount(), 2u) << "pkg and pkg/deep; the root is never recorded";
    c->Save(data_.string());
  }
  auto c = cache::LoadStatCache(data_.string());
  // Every file's size and modification time match the saved records, so nothing is read and each
  // record carries a 64-character hex digest.
  auto warm = OpenDirectory(root_.string(), WithStatCache(*c));
  for (const auto& f : warm->GetFiles()) {
    EXPECT_FALSE(f.Content) << f.Path;
    EXPECT_EQ(f.CachedDigest.size(), 64u) << f.Path;
  }
  EXPECT_EQ(warm->GetFile("pkg/lib.py").Lang, "python");
  // The identifier names the same digests whether they were read or taken from a cache.
  EXPECT_EQ(warm->Identifier(), cold->Identifier());
  EXPECT_EQ(OpenDirectory(root_.string())->Identifier(), cold->Identifier());

  // Deleted files and directories leave the saved cache.
  fs::remove_all(root_ / "pkg/deep");
  // Opening again drops cache entries for the file and directory the walk no longer finds, and the
  // saved binary cache shows it.
  OpenDirectory(root_.string(), WithStatCache(*c));
  c->Save(data_.string());
  auto bin = cache::LoadBinCache(data_.string());
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->FileCount(), 2u);
  EXPECT_FALSE(bin->LookupFile("pkg/deep/data.json"));
  EXPECT_FALSE(bin->LookupDir("pkg/deep"));
  EXPECT_TRUE(bin->LookupDir("pkg"));
}

TEST_F(DirTest, RecentFilesAreNotVouchedFor) {
  // Written just now: a rewrite of the same size within the same timestamp
  // tick would go unseen if the cache vouched for it.
  Write("f.txt", "aaaa");
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "f.txt").c_str(), &st), 0);
  {
    auto c = cache::LoadStatCache(data_.string());
    OpenDirectory(root_.string(), WithStatCache(*c));
    // f.txt was written inside the racy window, so nothing is stored for it.
    EXPECT_EQ(c->EntryCount(), 0u);
    c->Save(data_.string());
  }
  Write("f.txt", "bbbb");
  // The size is the same and both times are set back to the first stat, so only the bytes differ;
  // with no cached entry the file must still be read.
  timespec same[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "f.txt").c_str(), same, 0), 0);
  auto c = cache::LoadStatCache(data_.string());
  auto src = OpenDirectory(root_.string(), WithStatCache(*c));
  ASSERT_TRUE(src->GetFile("f.txt").Content);
  EXPECT_EQ(*src->GetFile("f.txt").Content, "bbbb");
}

TEST_F(DirTest, CopyElsewhereKeepsTheIdentifier) {
  Write("src/a.rs", "fn main() {}\n");
  Write("docs/readme.md", "# hi\n");
  Write(".zov/statcache.bin", "junk");
  auto first = OpenDirectory(root_.string());
  auto copy = base_ / "copy";
  ASSERT_TRUE(zov::Run({.argv = {"cp", "-a", root_.string(), copy.string()}}).Ok());
  auto c = cache::LoadStatCache(data_.string());
  // The identifier holds only relative paths and digests, so a copy under another root matches.
  // Aging the copy lets this open store its digests, and the saved cache then vouches for the
  // copy's files.
  Age(copy);
  auto second = OpenDirectory(copy.string(), WithStatCache(*c));
  c->Save(data_.string());
  auto c2 = cache::LoadStatCache(data_.string());
  auto warm = OpenDirectory(copy.string(), WithStatCache(*c2));
  EXPECT_EQ(second->Identifier(), first->Identifier());
  EXPECT_EQ(warm->Identifier(), first->Identifier());
  EXPECT_FALSE(warm->GetFile("src/a.rs").Content);
}

TEST(ReadWorkers, Bounds) {
  unsigned n = ReadWorkers();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 16u);
}

// git's own answer for a tree whose only ignore file is the root .gitignore.
std::set<std::string> GitFiles(const fs::path& repo) {
  // Lists tracked files and untracked files that are not ignored, separated by NULs. The
  // environment keeps system and user config out, so only the repository's own ignore rules count.
  auto r = zov::Run({.argv = {"git", "-C", repo.string(), "ls-files", "-z", "-co", "--exclude-standard"},
                .env = {"GIT_CONFIG_NOSYSTEM=1", "HOME=" + repo.string(), "XDG_CONFIG_HOME=" + repo.string()}});
  EXPECT_TRUE(r.Ok()) << r.err;
  std::set<std::string> out;
  for (size_t start = 0; start < r.out.size();) {
    size_t end = r.out.find('\0', start);
    std::string p = r.out.substr(start, end - start);
    // Links are dropped because the walk never lists them.
    if (!fs::is_symlink(repo / p)) out.insert(p);
    start = end + 1;
  }
  return out;
}

TEST_F(DirTest, SameFilesAsGit) {
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", root_.string()});
    auto r = zov::Run({.argv = args, .env = {"GIT_CONFIG_NOSYSTEM=1", "HOME=" + base_.string()}});
    ASSERT_TRUE(r.Ok()) << r.err;
  };
  git({"init", "-q"});
  // Real sources, laid out as in a project with build output and tooling.
  const fs::path source = ZOV_SOURCE_DIR;
  for (const char* dir : {"core/base", "core/glob", "engine/ignore", "cmake"}) {
    fs::create_directories(root_ / dir);
    for (auto& e : fs::directory_iterator(source / dir)) {
      if (e.is_regular_file()) fs::copy_file(e.path(), root_ / dir / e.path().filename());
    }
  }
  // Each pattern has a file below that it should or should not match.
  Write(".gitignore",
        "# build output\nbuild/\n/out\n*.o\n!keep.o\ndocs/*.md\n.cache/\n"
        "tmp*\nnode_modules/\n");
  Write("build/x.o", "");
  Write("lib/build/y.c", "");
  Write("out/bin", "");
  Write("core/out", "");  // /out is anchored
  Write("core/base/file.o", "");
  // The !keep.o pattern brings this one back.
  Write("core/base/keep.o", "");
  Write("docs/a.md", "");
  Write("docs/sub/b.md", "");
  Write("x/docs/c.md", "");
  Write("tmpfile", "");
  Write("web/node_modules/react/index.js", "");
  Write("web/app.tsx", "");
  Write("a-b.go", "");
  Write("a/x.go", "");
  Write(".cache/k", "");
  fs::create_symlink("a/x.go", root_ / "link.go");
  // Some files are committed, so git's answer mixes tracked and untracked files.
  git({"add", "core", ".gitignore", "a-b.go"});
  git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "seed"});

  auto src = OpenDirectory(root_.string());
  auto walked = Paths(*src);
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), GitFiles(root_));
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()).size(), walked.size());
  EXPECT_THAT(walked, ::testing::IsSupersetOf({"core/base/keep.o", "core/out", "docs/sub/b.md", "x/docs/c.md",
                                               "core/glob/glob.cpp", "web/app.tsx"}));
  // build/ matches a directory at any depth.
  EXPECT_THAT(walked, ::testing::Not(::testing::Contains("lib/build/y.c")));
}

TEST(SourceTree, SameFilesAsGit) {
  // This project's own checkout, when it is one with a root .gitignore only.
  const fs::path source = ZOV_SOURCE_DIR;
  auto r = zov::Run({.argv = {"git", "-C", source.string(), "ls-files", "-z", "--", ":(glob)**/.gitignore"}});
  // GitFiles only accounts for a root .gitignore, so any other layout is skipped.
  if (!r.Ok() || r.out != std::string(".gitignore") + '\0') GTEST_SKIP() << "not a checkout with one .gitignore";
  auto src = OpenDirectory(source.string());
  std::set<std::string> walked;
  for (const auto& f : src->GetFiles()) walked.insert(f.Path);
  // A linked worktree has a .git file, which git never lists.
  if (fs::is_regular_file(source / ".git")) walked.erase(".git");
  EXPECT_EQ(walked, GitFiles(source));
}

TEST_F(DirTest, DigestLookupVouchesAndStableReadsAreReported) {
  Write("a.txt", "aaaa");
  Write("b.txt", "bbbb");
  Age(root_);
  Write("c.txt", "cccc");  // just written: inside the racy window
  struct stat a {};
  ASSERT_EQ(::stat((root_ / "a.txt").c_str(), &a), 0);

  struct Known : DigestLookup {
    cache::FileStat a_stat;
    std::string_view Find(std::string_view path, const cache::FileStat& now) const override {
      static const std::string kDigest(64, 'f');
      // Vouches for a.txt only while its size and modification time match the stat taken above.
      if (path == "a.txt" && now.size == a_stat.size && now.mtime_ns == a_stat.mtime_ns) return kDigest;
      if (path == "b.txt") return {};  // as a row whose time no longer matches
      return {};
    }
    // Two known files make the walk run on one worker: 2 / 256 is 0, which is clamped up to 1.
    size_t Size() const override { return 2; }
  } known;
  known.a_stat = cache::StatOf(a);
  std::vector<std::string> reported;
  OpenOptions options{.digests = &known,
                      .on_stable_read = [&](const FileInfo& f, const cache::FileStat& info, const std::string& digest) {
                        EXPECT_EQ(digest, core::cas::Blake3HashHex(*f.Content)) << f.Path;
                        EXPECT_EQ(info.size, 4);
                        reported.push_back(f.Path);
                      }};
  auto src = OpenDirectory(root_.string(), options);
  const FileInfo* fa = src->Find("a.txt");
  ASSERT_NE(fa, nullptr);
  EXPECT_FALSE(fa->Content);
  EXPECT_EQ(fa->CachedDigest, std::string(64, 'f'));
  EXPECT_EQ(*src->GetFile("b.txt").Content, "bbbb");
  // Only b was both read and stable: a was vouched for and not read, and c is too recent to
  // report.
  EXPECT_THAT(reported, ElementsAre("b.txt"));
  EXPECT_EQ(src->Find("missing.txt"), nullptr);
  // The vouched digest is what the identifier names.
  EXPECT_NE(src->Identifier(), OpenDirectory(root_.string())->Identifier());
}

TEST_F(DirTest, LargeDirectoryIsLookedUpFromTheRoot) {
  // More entries than are looked up while listing: their stats come later,
  // from the root, with the same rules.
  for (int i = 0; i < 4200; ++i) Write("big/f" + std::to_string(i) + ".txt", std::string(i % 7, 'x'));
  Write("big/sub/inner.go", "package sub\n");
  // With more than 4096 entries in big, its files are stat'ed after the walk, from the root. The
  // pipe must still be dropped there, and the link by its entry type.
  ASSERT_EQ(::mkfifo((root_ / "big/pipe").c_str(), 0644), 0);
  fs::create_symlink("f1.txt", root_ / "big/link.txt");
  auto src = OpenDirectory(root_.string());
  // The 4200 text files plus sub/inner.go.
  EXPECT_EQ(src->GetFiles().size(), 4201u);
  EXPECT_EQ(src->Find("big/pipe"), nullptr);
  EXPECT_EQ(src->Find("big/link.txt"), nullptr);
  // f13.txt holds 13 % 7 = 6 bytes.
  EXPECT_EQ(*src->GetFile("big/f13.txt").Content, std::string(6, 'x'));
  // Walk order: a directory's entries in name order, subdirectories in place.
  std::vector<std::string> paths = Paths(*src);
  auto sub = std::find(paths.begin(), paths.end(), "big/sub/inner.go");
  ASSERT_NE(sub, paths.end());
  // In byte order, f999.txt is the last f name, above f4199.txt since '9' > '4'. The entries
  // link.txt and pipe follow it but are left out, so the file in sub comes right after.
  EXPECT_EQ(*(sub - 1), "big/f999.txt");
}

}  // namespace
}  // namespace zov::engine::dirio
