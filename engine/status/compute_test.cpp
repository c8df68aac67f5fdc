/*
 * Tests status computation against a real graph store in temporary directories. Project pairs a
 * working tree with a store under its .zov directory; Capture snapshots the tree and moves the
 * latest-snapshot ref, and Status runs Compute on it. The cases cover no baseline, the three
 * change lists with and without the stat cache, explicit baselines and their errors, a missing old
 * object, and File node identity across sources and language labels.
 */
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/base/subprocess.h"
#include "core/cas/cas.h"
#include "core/testutil/tempdir.h"
#include "engine/dirio/dirio.h"
#include "engine/gitio/gitio.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/reads.h"
#include "engine/ref/ref.h"
#include "engine/snapshot/snapshot.h"
#include "engine/status/status.h"

namespace zov::engine::status {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A working tree with its graph store in <tree>/.zov.
struct Project {
  // db is built from tree in the initializer list, which works only because tree is declared
  // before db and so is constructed first.
  Project() : db(Open(tree)) {}
  static graph::DB Open(const testutil::TempDir& t) {
    std::filesystem::create_directories(t.Path(".zov"));
    return graph::DB::Open(t.Path(".zov/db.sqlite"), t.Path(".zov/objects"));
  }
  // Captures the tree and moves snap.latest, as capture does.
  std::string Capture() {
    auto source = dirio::OpenDirectory(tree.Path());
    std::string id = snapshot::Creator(db, nullptr).CreateSnapshot(*source);
    ref::AutoRefManager(db).OnSnapshotCreated(id);
    return id;
  }
  Result Status(Options o = {}) {
    o.Dir = tree.Path();
    return Compute(db, o);
  }
  testutil::TempDir tree;
  graph::DB db;
};

std::string Report(const Result& r, const SemanticResult* s = nullptr) {
  std::ostringstream out;
  WriteOutputFull(out, r, s, nullptr, FormatDefault);
  return out.str();
}

// Returns the message of whatever f throws, or an empty string when it throws nothing, so a test
// can compare error texts.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Compute, WithoutSnapshotEveryFileIsToBeCaptured) {
  Project p;
  EXPECT_EQ(Report(p.Status()), "No files to capture\n");
  p.tree.Write("b.go", "package b\n");
  p.tree.Write("a/x.py", "x = 1\n");
  Result r = p.Status();
  EXPECT_TRUE(r.NoBaseline);
  EXPECT_THAT(r.Added, ElementsAre("a/x.py", "b.go"));
  EXPECT_EQ(Report(r), "Files to be captured (2):\n  + a/x.py\n  + b.go\n");
}

TEST(Compute, AddedModifiedDeletedAgainstTheLatestSnapshot) {
  // Each pass uses a fresh project, once without and once with the stat cache, and must give the
  // same lists.
  for (bool cache : {false, true}) {
    Project p;
    p.tree.Write("keep.js", "function a() { return 1 }\n");
    p.tree.Write("touched.js", "same\n");
    p.tree.Write("gone.txt", "bye\n");
    p.tree.Write("edit.js", "function f(x) { if (x > 1) return 2 }\n");
    std::string base = p.Capture();

    Result clean = p.Status({.UseCache = cache});
    // The default baseline's report shows the snap.latest label and the first 12 hex digits of the
    // snapshot identifier.
    EXPECT_EQ(Report(clean), "No changes since snap.latest (" + BytesToHex(base).substr(0, 12) + ")\n");

    // An mtime-only change is no change; with the cache it is looked up again.
    struct utimbuf t{1000, 1000};
    ASSERT_EQ(::utime(p.tree.Path("touched.js").c_str(), &t), 0);
    p.tree.Write("edit.js", "function f(x) { if (x > 5) return 2 }\n");
    p.tree.Write("new/n.go", "package n\n");
    ::unlink(p.tree.Path("gone.txt").c_str());
    Result r = p.Status({.UseCache = cache});
    EXPECT_EQ(r.BaselineID, base);
    EXPECT_EQ(r.BaselineRef, "snap.latest");
    EXPECT_THAT(r.Added, ElementsAre("new/n.go"));
    EXPECT_THAT(r.Modified, ElementsAre("edit.js"));
    EXPECT_THAT(r.Deleted, ElementsAre("gone.txt"));

    // Only edit.js is modified, its condition's bound going from 1 to 5, so one file and one
    // CONDITION_CHANGED; the lambda checks the counts add up to the change records.
    SemanticResult s = AnalyzeSemantic(p.db, r, {.Dir = p.tree.Path()});
    EXPECT_EQ(s.AffectedFiles, 1);
    EXPECT_EQ(s.CategoryCounts["CONDITION_CHANGED"], 1);
    EXPECT_EQ(static_cast<int>(s.ChangeTypes.size()), [&] {
      int n = 0;
      for (const auto& [_, c] : s.CategoryCounts) n += c;
      return n;
    }());
  }
}

// The digest cache vouches for a file while its size and modification time
// stay; only files written before the scan began (outside the racy window)
// are kept.
TEST(Compute, CacheVouchesWhileSizeAndTimeStay) {
  Project p;
  p.tree.Write("a.js", "one\n");
  p.tree.Write("fresh.js", "two\n");
  p.Capture();
  struct utimbuf old_time{1000, 1000};
  // a.js gets a time long past, outside the racy window, so the cached Status that follows keeps
  // its entry.
  ASSERT_EQ(::utime(p.tree.Path("a.js").c_str(), &old_time), 0);
  EXPECT_THAT(p.Status({.UseCache = true}).Modified, IsEmpty());

  // Same size, same time, other bytes: the cache answers for it.
  p.tree.Write("a.js", "uno\n");
  p.tree.Write("fresh.js", "dos\n");
  ASSERT_EQ(::utime(p.tree.Path("a.js").c_str(), &old_time), 0);
  // a.js keeps its size (four bytes) and old time, so the cache answers with the captured digest
  // and hides the edit; fresh.js has a current time and is read. Without the cache both are read.
  EXPECT_THAT(p.Status({.UseCache = true}).Modified, ElementsAre("fresh.js"));
  EXPECT_THAT(p.Status({.UseCache = false}).Modified, ElementsAre("a.js", "fresh.js"));
}

TEST(Compute, BaselineTextsAndLabels) {
  Project p;
  p.tree.Write("a.go", "package a\n");
  std::string first = p.Capture();
  p.tree.Write("a.go", "package a // v2\n");
  p.Capture();
  Result prev = p.Status({.Against = "@snap:prev"});
  EXPECT_EQ(prev.BaselineID, first);
  // An explicit baseline is labelled by the first 12 hex digits of its identifier rather than by
  // the ref text.
  EXPECT_EQ(FormatBaselineRef(prev), BytesToHex(first).substr(0, 12));
  EXPECT_THAT(prev.Modified, ElementsAre("a.go"));
  // An unresolvable explicit baseline fails with the resolver's message under the baseline context
  // instead of falling back to the latest snapshot.
  EXPECT_EQ(ErrorOf([&] { p.Status({.Against = "nope"}); }), "resolving baseline 'nope': not found: nope");
}

TEST(AnalyzeSemantic, MissingOldObjectIsLeftOut) {
  Project p;
  p.tree.Write("a.js", "function a() { return 1 }\n");
  p.tree.Write("b.js", "function b() { return 1 }\n");
  p.Capture();
  p.tree.Write("a.js", "function a() { return 2 }\n");
  p.tree.Write("b.js", "function b() { return 2 }\n");
  Result r = p.Status();
  ASSERT_THAT(r.Modified, ElementsAre("a.js", "b.js"));
  std::string old_a = core::cas::Blake3HashHex("function a() { return 1 }\n");
  // Deleting a.js's old object from the object directory makes its old text unreadable, so only
  // b.js is analysed.
  ASSERT_EQ(::unlink(p.tree.Path(".zov/objects/" + old_a).c_str()), 0);
  SemanticResult s = AnalyzeSemantic(p.db, r, {.Dir = p.tree.Path()});
  EXPECT_EQ(s.AffectedFiles, 1);
}

// A git tree and the directory it archives give the same File nodes. (The
// git source alone knows graphql and proto, so such files differ by lang.)
TEST(Capture, GitTreeEqualsDirectoryOfItsArchive) {
  testutil::TempDir repo, out;
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    zov::RunResult r = zov::Run({.argv = args,
                       .dir = repo.Path(),
                       .env = {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.com", "GIT_COMMITTER_NAME=t",
                               "GIT_COMMITTER_EMAIL=t@example.com", "GIT_CONFIG_NOSYSTEM=1", "HOME=" + repo.Path()}});
    ASSERT_TRUE(r.Ok()) << r.err;
  };
  git({"init", "-q", "-b", "main"});
  repo.Write("src/app.ts", "export const a = 1\n");
  repo.Write("lib/util.py", "def f():\n    return 1\n");
  repo.Write("docs/read me.md", "# hi\n");
  repo.Write("Makefile", "all:\n\ttrue\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "one"});
  // sh passes out.Path() as $0, so the archive of main is unpacked there, the path with a space
  // included.
  zov::RunResult archive = zov::Run({.argv = {"sh", "-c", "git archive main | tar -x -C \"$0\"", out.Path()}, .dir = repo.Path()});
  ASSERT_TRUE(archive.Ok()) << archive.err;

  testutil::TempDir store;
  graph::DB db = graph::DB::Open(store.Path("db.sqlite"), store.Path("objects"));
  snapshot::Creator creator(db, nullptr);
  std::string from_git = creator.CreateSnapshot(*gitio::OpenSource(repo.Path(), "main"));
  std::string from_dir = creator.CreateSnapshot(*dirio::OpenDirectory(out.Path()));
  auto ids = [&](const std::string& snap) {
    std::vector<std::string> v;
    for (const auto& n : creator.GetSnapshotFiles(snap)) v.push_back(n.ID);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(ids(from_git).size(), 4u);
  // Equal sorted identifiers mean path, language and digest agree between the git source and the
  // directory source for all four files.
  EXPECT_EQ(ids(from_git), ids(from_dir));
}

// The snapshot's File nodes name a language the scan would not give: their
// payloads are read and compared by content.
TEST(Compute, FilesStoredUnderAnotherLanguageCompareByContent) {
  struct Relabelled : filesource::FileSource {
    std::vector<filesource::FileInfo> files;
    filesource::FileInfo GetFile(std::string_view path) const override {
      for (const auto& f : files)
        if (f.Path == path) return f;
      throw Error("file not found");
    }
    const std::vector<filesource::FileInfo>& GetFiles() const override { return files; }
    std::string Identifier() const override { return "relabelled"; }
    std::string SourceType() const override { return "git"; }
  };
  Project p;
  // Quotes and angle brackets must come back unchanged from the stored payload, since the deletion
  // below reports the path read from it.
  p.tree.Write("a \"q\" <b>.go", "package a\n");
  p.tree.Write("schema.graphql", "type Q { a: Int }\n");
  p.Capture();
  EXPECT_THAT(p.Status().Added, IsEmpty()) << "identifiers computed from the scan match the stored nodes";

  Relabelled source;
  auto scanned = dirio::OpenDirectory(p.tree.Path());
  for (auto f : scanned->GetFiles()) {
    // Stored under lang other, schema.graphql's identifier no longer matches the scanned one, so
    // CompareTree reads its payload and compares digests.
    if (f.Path == "schema.graphql") f.Lang = "other";
    source.files.push_back(std::move(f));
  }
  std::string id = snapshot::Creator(p.db, nullptr).CreateSnapshot(source);
  ref::AutoRefManager(p.db).OnSnapshotCreated(id);
  Result r = p.Status();
  EXPECT_THAT(r.Added, IsEmpty());
  EXPECT_THAT(r.Modified, IsEmpty());
  EXPECT_THAT(r.Deleted, IsEmpty());

  p.tree.Write("schema.graphql", "type Q { b: Int }\n");
  std::filesystem::remove(p.tree.Path("a \"q\" <b>.go"));
  r = p.Status();
  // The relabelled node's digest now differs, giving a modification; the removed Go file's node
  // matches no scanned path, giving a deletion.
  EXPECT_THAT(r.Modified, ElementsAre("schema.graphql"));
  EXPECT_THAT(r.Deleted, ElementsAre("a \"q\" <b>.go"));
  EXPECT_THAT(r.Added, IsEmpty());
}

}  // namespace
}  // namespace zov::engine::status
