/*
 * Tests gitio against real repositories that the git program builds in temp dirs, and tests the
 * parsers on hand-built -z output. Repo fixes the author identity, skips system config and points
 * HOME at the temp dir, so user settings can't change the results. ErrorOf returns a thrown
 * message, or an empty string when nothing is thrown.
 */
#include "engine/gitio/gitio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/subprocess.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::gitio {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A real repository in a temp dir, driven by the git program.
class Repo {
 public:
  Repo() {
    // -b main fixes the first branch name, which later tests resolve as "main".
    Git({"init", "-q", "-b", "main"});
  }
  std::string Git(std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    RunResult r = Run(RunOptions{.argv = args,
                                 .dir = tmp.Path(),
                                 .env = {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.com",
                                         "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@example.com",
                                         "GIT_CONFIG_NOSYSTEM=1", "HOME=" + tmp.Path()}});
    // A failing command fails the test but still returns its output.
    EXPECT_TRUE(r.Ok()) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  std::string Commit(const std::string& msg) {
    Git({"add", "-A"});
    Git({"commit", "-q", "-m", msg});
    return Git({"rev-parse", "HEAD"});
  }
  testutil::TempDir tmp;
};

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ResolveRef, BranchTagHashAndRefusals) {
  Repo r;
  r.tmp.Write("a.go", "package a\n");
  std::string first = r.Commit("one");
  // dup is a lightweight tag on the first commit; rel is an annotated tag.
  r.Git({"tag", "dup", first});
  r.Git({"tag", "-a", "-m", "annotated", "rel"});
  r.tmp.Write("a.go", "package a // two\n");
  std::string second = r.Commit("two");
  // dup also names a branch on the second commit, so the branch-first lookup makes it resolve to
  // second.
  r.Git({"branch", "dup", second});  // a name both branch and tag

  auto repo = Open(r.tmp.Path());
  EXPECT_EQ(repo->ResolveRef("dup").Hash, second);
  EXPECT_EQ(repo->ResolveRef("main").Hash, second);
  EXPECT_EQ(repo->ResolveRef(first).Hash, first);
  // HEAD is neither a branch, a tag nor hex, so it is refused.
  EXPECT_EQ(ErrorOf([&] { repo->ResolveRef("HEAD"); }),
            "resolving ref \"HEAD\": not a branch, tag, or commit hash");
  // A seven-digit abbreviation is refused because it is zero-padded rather than prefix-matched.
  EXPECT_EQ(ErrorOf([&] { repo->ResolveRef(first.substr(0, 7)); }),
            "resolving ref \"" + first.substr(0, 7) + "\": not a branch, tag, or commit hash");
  // The annotated tag points at a tag object, which the commit lookup rejects.
  EXPECT_THAT(ErrorOf([&] { repo->ResolveRef("rel"); }), HasSubstr("getting commit: "));
}

TEST(Open, RefusesMissingRepositoryAndDoesNotSearchParents) {
  Repo r;
  r.tmp.Write("sub/x.txt", "x");
  // sub lies inside the work tree but is not itself a repository, and Open does not search upward.
  EXPECT_THAT(ErrorOf([&] { Open(r.tmp.Path("sub")); }), HasSubstr("opening repository: "));
}

TEST(GitSource, FilesLanguagesAndIdentity) {
  Repo r;
  r.tmp.Write("dir.d/Makefile", "all:\n");
  r.tmp.Write("README.MD", "# hi\n");
  r.tmp.Write("schema.proto", "syntax = \"proto3\";\n");
  r.tmp.Write("q/x.graphql", "type A {}\n");
  std::string hash = r.Commit("files");
  // Written after the commit, so it must not appear in the source.
  r.tmp.Write("untracked.go", "package u\n");  // the working tree is not read

  auto src = OpenSource(r.tmp.Path(), "main");
  EXPECT_EQ(src->Identifier(), hash);
  EXPECT_EQ(src->SourceType(), "git");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : src->GetFiles()) got.emplace_back(f.Path, f.Lang);
  // Tree order puts README.MD before dir.d/; its upper-case extension still maps to markdown, and
  // Makefile gets "blob".
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, std::string>{"README.MD", "markdown"},
                               std::pair<std::string, std::string>{"dir.d/Makefile", "blob"},
                               std::pair<std::string, std::string>{"q/x.graphql", "graphql"},
                               std::pair<std::string, std::string>{"schema.proto", "proto"}));
  FileInfo one = src->GetFile("dir.d/Makefile");
  EXPECT_EQ(one.Content, "all:\n");
  EXPECT_TRUE(one.AbsPath.empty());
  // A working-tree file that is absent from the commit is not found.
  EXPECT_THAT(ErrorOf([&] { src->GetFile("untracked.go"); }), HasSubstr("getting file untracked.go: "));
  EXPECT_THAT(ErrorOf([&] { src->GetFile("dir.d"); }), HasSubstr("getting file dir.d: "));
  EXPECT_THAT(ErrorOf([&] { OpenSource(r.tmp.Path(), "nope"); }), HasSubstr("\"nope\": not a branch"));
}

TEST(DiffFilesNative, AgreesWithGitOnRenamesAndOddNames) {
  Repo r;
  // A long shared body keeps new.go similar to old.go, so git reports a rename.
  std::string body(400, 'x');
  r.tmp.Write("old.go", body + "\n");
  r.tmp.Write("keep.txt", "1\n");
  r.tmp.Write("gone.txt", "bye\n");
  std::string base = r.Commit("base");
  std::filesystem::rename(r.tmp.Path("old.go"), r.tmp.Path("new.go"));
  r.tmp.Write("new.go", body + "y\n");
  r.tmp.Write("keep.txt", "2\n");
  std::filesystem::remove(r.tmp.Path("gone.txt"));
  // The non-ASCII and tab names check that -z paths are taken raw, without git's quoting.
  r.tmp.Write("données/été.txt", "é\n");
  r.tmp.Write("tab\tname.txt", "t\n");
  std::string head = r.Commit("head");

  auto repo = Open(r.tmp.Path());
  FileChanges c = repo->DiffFilesNative(base, head);
  EXPECT_THAT(c.Added, ElementsAre("données/été.txt", "new.go", "tab\tname.txt"));
  EXPECT_THAT(c.Modified, ElementsAre("keep.txt"));
  EXPECT_THAT(c.Deleted, ElementsAre("gone.txt", "old.go"));

  // Without rename detection the library sees the same paths.
  FileChanges lib = repo->DiffFiles(repo->ResolveRef(base), repo->ResolveRef(head));
  EXPECT_THAT(lib.Modified, ElementsAre("keep.txt"));
  // The counts agree because both sides turn the rename into one addition and one deletion.
  EXPECT_EQ(lib.Added.size(), 3u);
  EXPECT_EQ(lib.Deleted.size(), 2u);

  // The dash check fires before git runs, so nothing is written.
  EXPECT_THAT(ErrorOf([&] { repo->DiffFilesNative("--output=/tmp/x", head); }), HasSubstr("begins with \"-\""));
  EXPECT_THAT(ErrorOf([&] { repo->DiffFilesNative(base, "nope"); }), HasSubstr("git diff --name-status: "));
}

TEST(ParseNameStatusZ, RenameSplitsAndCopyIsIgnored) {
  // The explicit length keeps the embedded NULs, where a C string would stop at the first one;
  // C100 must consume two paths so that b.go is not read as a status.
  std::string out("R087\0old.go\0new.go\0C100\0a.go\0b.go\0M\0m.go\0T\0t.go\0", 48);
  FileChanges c = ParseNameStatusZ(out);
  EXPECT_THAT(c.Added, ElementsAre("new.go"));
  EXPECT_THAT(c.Deleted, ElementsAre("old.go"));
  EXPECT_THAT(c.Modified, ElementsAre("m.go"));
}

TEST(DirtyPaths, StagedRenameUntrackedDirAndUnstagedChange) {
  // The explicit length again keeps the NULs; old.txt, the rename's source, must be skipped rather
  // than taken as an entry.
  std::string out("R  new.txt\0old.txt\0?? notes/\0 M a.go\0", 37);
  EXPECT_THAT(ParsePorcelainZ(out), ElementsAre("new.txt", "notes/", "a.go"));

  Repo r;
  r.tmp.Write("old.txt", "same content for rename\n");
  r.tmp.Write("a.go", "package a\n");
  r.Commit("one");
  r.Git({"mv", "old.txt", "new.txt"});
  r.tmp.Write("notes/n.md", "n\n");
  r.tmp.Write("a.go", "package a // edited\n");
  // The staged rename yields only its new path, and the untracked directory yields one "notes/"
  // entry.
  EXPECT_THAT(DirtyPaths(r.tmp.Path()), ElementsAre("a.go", "new.txt", "notes/"));

  testutil::TempDir outside;
  // The second temp dir holds no repository, so git status fails.
  EXPECT_THAT(ErrorOf([&] { DirtyPaths(outside.Path()); }), HasSubstr("git status --porcelain -z: "));
}

TEST(IsZovArtifact, Prefixes) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {".zov/db.sqlite", true}, {"./.claude/settings.json", true}, {".codex\\config", true},
      {"src/.zov/x", false},    {".zov", false},                   {".Zov/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsZovArtifact(c.path), c.want) << c.path;
  EXPECT_THAT(FilterZovArtifacts({"b.go", ".zov/x", "a.go", ".claude/y"}), ElementsAre("b.go", "a.go"));
}

TEST(Sentinels, RecognisedThroughWrapping) {
  // The sentinel sits two levels down the cause chain.
  zov::Error wrapped("committing", zov::Error("staging", ErrNothingToCommit()));
  EXPECT_TRUE(IsSentinel(wrapped, ErrNothingToCommit()));
  EXPECT_FALSE(IsSentinel(wrapped, ErrRebaseConflict()));
  EXPECT_TRUE(IsSentinel(ErrNothingToStash(), ErrNothingToStash()));
  // A plain std::runtime_error with the same text is not a zov::Error, so it is not recognised.
  EXPECT_FALSE(IsSentinel(std::runtime_error("rebase conflict"), ErrRebaseConflict()));
}

}  // namespace
}  // namespace zov::engine::gitio
