/*
 * Tests for the snapshot Creator, run against a temporary working tree and an SQLite graph
 * database with an object directory beside it. Each test writes files into the tree and captures
 * them, either through a directory source (optionally backed by a stat cache) or through
 * FakeSource. It then checks the stored nodes, edges, objects and text-index rows. The stat cache
 * only takes files whose times lie outside the racy window, so tests that need vouched-for records
 * call Age before their first capture with a cache. Settings such as Cache and SkipTextIndex are
 * set on the fixture's shared creator_ and stay in force for later captures in the same test.
 */
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/cas/cas.h"
#include "core/testutil/tempdir.h"
#include "engine/cache/statcache.h"
#include "engine/dirio/dirio.h"
#include "engine/graph/edges.h"
#include "engine/graph/filetext.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {
namespace {

namespace fs = std::filesystem;
namespace kinds = core::graph;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// A source that serves fixed records, for the source types and failures a
// working tree cannot produce.
class FakeSource : public filesource::FileSource {
 public:
  // Records handed back unchanged by GetFiles.
  std::vector<filesource::FileInfo> files;
  std::string type = "directory";
  // When set, GetFiles throws; FailuresLeaveNoSnapshot expects the creator to report this as
  // "getting files: source broke".
  bool fail = false;
  // Every lookup by path throws, so this source serves only what GetFiles lists.
  filesource::FileInfo GetFile(std::string_view) const override { throw Error("file not found"); }
  const std::vector<filesource::FileInfo>& GetFiles() const override {
    if (fail) throw Error("source broke");
    return files;
  }
  std::string Identifier() const override { return "fake-ref"; }
  // Defaults to "directory"; TextIndexFollowsCaptures sets "git" to check that such captures leave
  // the text index alone.
  std::string SourceType() const override { return type; }
};

// A record with its content already read, language "go" and no cached digest.
filesource::FileInfo Rec(std::string path, std::string content) {
  return {.Path = std::move(path), .Content = std::move(content), .Lang = "go"};
}

// A working tree at <tmp>/repo with its data directory <tmp>/repo/.zov.
class CreatorTest : public ::testing::Test {
 protected:
  // The members are initialised in declaration order: tmp_, root_, data_, db_, creator_. Open
  // reads data_, so data_ must stay declared before db_.
  CreatorTest()
      : root_(tmp_.Path("repo")),
        data_(root_ + "/.zov"),
        db_(Open()),
        creator_(db_, nullptr) {}

  // The data directory is created first because the database file and the object directory both
  // live inside it.
  graph::DB Open() {
    fs::create_directories(data_);
    return graph::DB::Open(data_ + "/db.sqlite", data_ + "/objects");
  }

  void Write(const std::string& rel, std::string_view bytes) { tmp_.Write("repo/" + rel, bytes); }

  // Moves every modification time an hour back, out of the racy window, so
  // that the stat cache takes the files.
  void Age() {
    // Index 0 is the access time and index 1 the modification time; both are set to now minus 3600
    // seconds. AT_SYMLINK_NOFOLLOW changes a link itself rather than its target.
    timespec old[2];
    ::clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 3600;
    old[1] = old[0];
    for (auto& e : fs::recursive_directory_iterator(root_)) {
      ::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
  }

  // Opens a new directory source on each call and sets creator_.Cache to the same cache. A later
  // Capture() with no argument therefore clears creator_.Cache, and every file is read again.
  std::string Capture(cache::StatCache* cache = nullptr) {
    auto src = dirio::OpenDirectory(root_, {.stat_cache = cache});
    creator_.Cache = cache;
    return creator_.CreateSnapshot(*src);
  }

  // Returns the first column of the first row, so it suits only single-value queries.
  int64_t Count(std::string_view sql) { return db_.QueryRow(sql)->Int(0); }
  int64_t Nodes() { return Count("SELECT COUNT(*) FROM nodes"); }
  // Returns 0 before the first object is written, because the directory does not exist until then.
  int64_t Objects() {
    if (!fs::exists(data_ + "/objects")) return 0;
    // Files only: batches keep their (empty) temporary directories.
    return std::count_if(fs::directory_iterator(data_ + "/objects"), fs::directory_iterator(),
                         [](const fs::directory_entry& e) { return e.is_regular_file(); });
  }
  // Objects are stored flat, each named by its hex content digest.
  bool HasObject(const std::string& digest) { return fs::exists(data_ + "/objects/" + digest); }
  // value() throws if no node has this id.
  nlohmann::json Payload(const std::string& id) { return graph::GetNode(db_, id).value().Payload; }
  // Matches the tree's directory name; CapturedPythonStandardLibraryIsSearchable expects search
  // hits to carry "repo" as their project.
  std::string Project() { return "repo"; }

  testutil::TempDir tmp_;
  std::string root_, data_;
  graph::DB db_;
  Creator creator_;
};

TEST_F(CreatorTest, RecaptureOfUnchangedTreeAddsNothing) {
  Write("src/main.go", "package main\n\nfunc main() {}\n");
  Write("src/util/strings.go", "package util\n");
  Write("README.md", "# repo\n");
  Age();
  auto cache = std::make_unique<cache::StatCache>();

  // The cache is empty, so every file is read on this first capture, and the cache learns them.
  std::string first = Capture(cache.get());
  int64_t nodes = Nodes(), edges = graph::EdgeCount(db_), objects = Objects();
  // Three HAS_FILE edges and three objects follow, one object per distinct content.
  EXPECT_EQ(nodes, 4);  // three files and the snapshot
  EXPECT_EQ(edges, 3);
  EXPECT_EQ(objects, 3);

  // Vouched for by the cache the second time, read again the third.
  std::string second = Capture(cache.get());
  // Without a cache every file is read. The same id shows that the identifier depends on content,
  // not on how that content was obtained.
  std::string third = Capture();
  EXPECT_EQ(second, first);
  EXPECT_EQ(third, first);
  EXPECT_EQ(Nodes(), nodes);
  EXPECT_EQ(graph::EdgeCount(db_), edges);
  EXPECT_EQ(Objects(), objects);

  auto snap = Payload(first);
  EXPECT_EQ(snap["sourceType"], "directory");
  EXPECT_EQ(snap["fileCount"], 3);
  ASSERT_EQ(snap["files"].size(), 3u);
  // Files are in path order: "README.md" comes first because 'R' sorts before 's' byte by byte.
  const auto& f0 = snap["files"][0];
  EXPECT_EQ(f0["path"], "README.md");
  EXPECT_EQ(f0["lang"], "markdown");
  EXPECT_EQ(f0["contentDigest"], core::cas::Blake3HashHex("# repo\n"));
  // Each file entry's digest is also listed, in the same position, in fileDigests.
  EXPECT_EQ(f0["digest"], snap["fileDigests"][0]);

  std::vector<std::string> paths;
  for (const auto& n : creator_.GetSnapshotFiles(first)) {
    EXPECT_EQ(n.Kind, kinds::KindFile);
    EXPECT_TRUE(HasObject(n.Payload["digest"]));
    paths.push_back(n.Payload["path"]);
  }
  EXPECT_THAT(paths, UnorderedElementsAre("README.md", "src/main.go", "src/util/strings.go"));
}

// The identifiers and stored payloads are those of the node rule, for names
// that need escaping too.
TEST_F(CreatorTest, IdentifiersFollowTheNodeRule) {
  FakeSource src;
  // Paths with quotes, a backslash, a tab, a control byte, non-ASCII letters, bytes that are not
  // valid UTF-8, and HTML-special characters.
  src.files = {Rec("plain.go", "a"), Rec("q\"uote\\back.go", "b"), Rec("tab\there\x01.go", "c"),
               Rec("ünï/cødé.go", "d"), Rec("bad\xff\xfe.go", "e"), Rec("html<&>.go", "f")};
  std::string snap = creator_.CreateSnapshot(src);
  auto stored = graph::GetNode(db_, snap).value();
  // Hashing the stored payload again gives the stored id only if the stored text is exactly what
  // was hashed when the snapshot was created.
  EXPECT_EQ(core::cas::NodeID(kinds::KindSnapshot, stored.Payload), snap);
  auto files = creator_.GetSnapshotFiles(snap);
  ASSERT_EQ(files.size(), src.files.size());
  for (const auto& f : files) EXPECT_EQ(core::cas::NodeID(kinds::KindFile, f.Payload), f.ID) << f.Payload.dump();
}

// Records the stat cache vouched for (no content, only the cached digest)
// give the identifiers and the stored text that read records give, whether
// the snapshot is new or stored before.
TEST_F(CreatorTest, VouchedRecordsGiveTheSameSnapshot) {
  FakeSource read, vouched;
  read.files = {Rec("plain.go", "a"), Rec("q\"uote\\back.go", "b"), Rec("tab\there\x01.go", "c"),
                Rec("html<&>.go", "d"), Rec("ünï/cødé.go", "e")};
  for (const auto& f : read.files) {
    // Vouched-for records carry no Content; they carry only the BLAKE3 digest the read content
    // would have.
    vouched.files.push_back({.Path = f.Path, .Lang = f.Lang, .CachedDigest = core::cas::Blake3HashHex(*f.Content)});
  }
  std::string from_vouched = creator_.CreateSnapshot(vouched);
  // The raw stored text is kept so that it can be compared byte for byte after the rebuild from
  // read records.
  std::string text = db_.QueryRow("SELECT payload FROM nodes WHERE id = ?", core::sqlite::Blob{from_vouched})->Text(0);
  EXPECT_EQ(core::cas::NodeID(kinds::KindSnapshot, Payload(from_vouched)), from_vouched);
  for (const auto& f : creator_.GetSnapshotFiles(from_vouched)) {
    EXPECT_EQ(core::cas::NodeID(kinds::KindFile, f.Payload), f.ID) << f.Payload.dump();
  }
  // Capturing the same records again takes the path where the snapshot is already stored, and
  // returns the same id.
  EXPECT_EQ(creator_.CreateSnapshot(vouched), from_vouched);

  // Both tables are emptied so that the read records must create every row afresh.
  db_.Exec("DELETE FROM edges");
  db_.Exec("DELETE FROM nodes");
  EXPECT_EQ(creator_.CreateSnapshot(read), from_vouched);
  EXPECT_EQ(db_.QueryRow("SELECT payload FROM nodes WHERE id = ?", core::sqlite::Blob{from_vouched})->Text(0), text);
  EXPECT_EQ(graph::GetEdges(db_, from_vouched, kinds::HAS_FILE).size(), read.files.size());
}

// A snapshot whose rows were partly removed gets them back from a capture
// of the same tree.
TEST_F(CreatorTest, RecaptureRestoresMissingRows) {
  Write("a.go", "package a\n");
  Write("b.go", "package b\n");
  std::string first = Capture();
  auto files = creator_.GetSnapshotFiles(first);
  ASSERT_EQ(files.size(), 2u);
  // Removes the HAS_FILE edge to the first file and the node of the second file, leaving a partial
  // snapshot.
  db_.Exec("DELETE FROM edges WHERE src = ? AND dst = ?", core::sqlite::Blob{first}, core::sqlite::Blob{files[0].ID});
  db_.Exec("DELETE FROM nodes WHERE id = ?", core::sqlite::Blob{files[1].ID});
  // The unchanged tree gives the same id, and the capture writes the missing edge and node back.
  EXPECT_EQ(Capture(), first);
  EXPECT_EQ(creator_.GetSnapshotFiles(first).size(), 2u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges WHERE type = 'HAS_FILE'"), 2);
}

TEST_F(CreatorTest, EmptyTree) {
  // An empty tree still yields a snapshot node, with zero counts and empty arrays.
  std::string id = Capture();
  auto snap = Payload(id);
  EXPECT_EQ(snap["fileCount"], 0);
  EXPECT_EQ(snap["fileDigests"], nlohmann::json::array());
  EXPECT_EQ(snap["files"], nlohmann::json::array());
  EXPECT_TRUE(graph::GetEdges(db_, id, kinds::HAS_FILE).empty());
  EXPECT_TRUE(creator_.GetSnapshotFiles(id).empty());
}

TEST_F(CreatorTest, IdenticalFilesShareOneObject) {
  Write("a/same.go", "package same\n");
  Write("b/same.go", "package same\n");
  std::string id = Capture();
  auto files = creator_.GetSnapshotFiles(id);
  ASSERT_EQ(files.size(), 2u);
  // The node ids differ because the paths differ; the equal content gives one digest and therefore
  // one object.
  EXPECT_NE(files[0].ID, files[1].ID);
  EXPECT_EQ(files[0].Payload["digest"], files[1].Payload["digest"]);
  EXPECT_EQ(Objects(), 1);
}

TEST_F(CreatorTest, ModuleRules) {
  Write("src/api/handler.go", "package api\n");
  Write("docs/guide.md", "guide\n");
  // "api" and "src" both match src/api/handler.go; "unused" matches nothing, yet a module node is
  // still created for it, as the three-module assertion shows.
  core::modulematch::Matcher matcher({{"api", {"src/api/**"}}, {"src", {"src/**"}}, {"unused", {"vendor/**"}}});
  Creator creator(db_, &matcher);
  auto src = dirio::OpenDirectory(root_);
  std::string snap = creator.CreateSnapshot(*src);

  auto modules = graph::GetNodesByKind(db_, kinds::KindModule);
  ASSERT_EQ(modules.size(), 3u);
  std::map<std::string, std::string> by_name;
  for (const auto& m : modules) by_name[m.Payload["name"]] = m.ID;
  EXPECT_EQ(graph::GetNode(db_, by_name["api"])->Payload["patterns"], nlohmann::json::array({"src/api/**"}));

  std::string handler;
  for (const auto& f : creator.GetSnapshotFiles(snap)) {
    if (f.Payload["path"] == "src/api/handler.go") handler = f.ID;
  }
  // CONTAINS edges are looked up within this snapshot's context. docs/guide.md matches no pattern,
  // so the whole graph holds two CONTAINS edges, both to the handler.
  auto contains = graph::GetEdgesByContextAndDst(db_, snap, kinds::CONTAINS, handler);
  std::vector<std::string> srcs;
  for (const auto& e : contains) srcs.push_back(e.Src);
  EXPECT_THAT(srcs, UnorderedElementsAre(by_name["api"], by_name["src"]));
  EXPECT_TRUE(graph::GetEdges(db_, by_name["unused"], kinds::CONTAINS).empty());
  EXPECT_EQ(graph::GetEdgesOfType(db_, std::string(kinds::CONTAINS)).size(), 2u);
}

TEST_F(CreatorTest, VanishedVouchedFileIsDropped) {
  Write("keep.go", "package keep\n");
  Write("gone.go", "package gone\n");
  Write("linked.go", "package linked\n");
  Age();
  auto cache = std::make_unique<cache::StatCache>();
  Capture(cache.get());

  auto src = dirio::OpenDirectory(root_, {.stat_cache = cache.get()});
  // No content confirms that the cache vouches for gone.go before it is removed.
  ASSERT_FALSE(src->GetFile("gone.go").Content.has_value());
  fs::remove(root_ + "/gone.go");
  // Became a link, and its object is missing: it is read again, and a link
  // is never captured.
  fs::remove(root_ + "/linked.go");
  // linked.go becomes a link to keep.go, and its old object is removed. The capture therefore has
  // to look at it again, and the snapshot ends up without it.
  fs::create_symlink("keep.go", root_ + "/linked.go");
  fs::remove(data_ + "/objects/" + core::cas::Blake3HashHex("package linked\n"));
  std::string id = creator_.CreateSnapshot(*src);
  auto snap = Payload(id);
  EXPECT_EQ(snap["fileCount"], 1);
  ASSERT_EQ(snap["files"].size(), 1u);
  EXPECT_EQ(snap["files"][0]["path"], "keep.go");
  // sourceRef records the source's Identifier.
  EXPECT_EQ(snap["sourceRef"], src->Identifier());
  EXPECT_EQ(graph::GetEdges(db_, id, kinds::HAS_FILE).size(), 1u);
}

// Enough vouched-for files that the object directory is listed rather than
// looked up name by name: missing objects are still found and written, a
// vanished file is still left out.
TEST_F(CreatorTest, ManyVouchedFilesWithMissingObjects) {
  // 400 files spread over d0 to d6, plus 12 files at the root (c0 to c5 and e0 to e5).
  constexpr int kFiles = 400;
  auto text = [](int i) { return "package p" + std::to_string(i) + "\n"; };
  for (int i = 0; i < kFiles; ++i) Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".go", text(i));
  // Files of the root on both sides of its subdirectories in walk order.
  for (int i = 0; i < 6; ++i) {
    Write("c" + std::to_string(i) + ".go", text(1000 + i));
    Write("e" + std::to_string(i) + ".go", text(2000 + i));
  }
  Age();
  auto cache = std::make_unique<cache::StatCache>();
  std::string first = Capture(cache.get());
  // Removes the objects of three vouched-for files; the next capture must write them again.
  for (int i : {0, 17, 399}) fs::remove(data_ + "/objects/" + core::cas::Blake3HashHex(text(i)));

  EXPECT_EQ(Capture(cache.get()), first);
  for (int i : {0, 17, 399}) EXPECT_TRUE(HasObject(core::cas::Blake3HashHex(text(i)))) << i;
  auto snap = Payload(first);
  for (const auto& f : snap["files"]) EXPECT_TRUE(HasObject(f["contentDigest"])) << f["path"];

  auto src = dirio::OpenDirectory(root_, {.stat_cache = cache.get()});
  fs::remove(root_ + "/d3/f3.go");
  fs::remove(root_ + "/c2.go");
  fs::remove(root_ + "/e5.go");
  std::string id = creator_.CreateSnapshot(*src);
  snap = Payload(id);
  // 400 + 12 - 3 = 409 files remain after the three removals.
  EXPECT_EQ(snap["fileCount"], kFiles + 12 - 3);
  for (const auto& f : snap["files"]) {
    EXPECT_TRUE(f["path"] != "d3/f3.go" && f["path"] != "c2.go" && f["path"] != "e5.go") << f["path"];
  }
}

// What ReadAhead read serves only while no other connection writes: an
// edge and a text row removed after it are put back, and a wrong guess of
// the snapshot changes nothing.
TEST_F(CreatorTest, ReadAheadYieldsToWritesInBetween) {
  // 300 files in d0, d1 and d2.
  for (int i = 0; i < 300; ++i) Write("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".go", "package p" + std::to_string(i) + "\n");
  Age();
  auto cache = std::make_unique<cache::StatCache>();
  const std::string first = Capture(cache.get());
  const int64_t nodes = Nodes(), edges = Count("SELECT COUNT(*) FROM edges"), rows = graph::FileTextCount(db_);

  // ReadAhead on the current snapshot; the capture that follows adds no node and no edge.
  creator_.ReadAhead(first);
  EXPECT_EQ(Capture(cache.get()), first);
  EXPECT_EQ(Nodes(), nodes);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges"), edges);

  creator_.ReadAhead(first);
  // The lowest-rowid HAS_FILE edge and the text row of d1/f1.go are removed after ReadAhead, and
  // the capture still has to restore both.
  db_.Exec("DELETE FROM edges WHERE rowid = (SELECT MIN(rowid) FROM edges WHERE type = 'HAS_FILE')");
  graph::RemoveFile(db_, Project(), "d1/f1.go");
  EXPECT_EQ(Capture(cache.get()), first);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges"), edges);
  EXPECT_EQ(graph::FileTextCount(db_), rows);
  // "package p1" belongs to f1.go alone; p10 and the others are different words.
  EXPECT_EQ(graph::SearchText(db_, "p1", Project(), 10).size(), 1u);

  // 32 'x' bytes name no stored snapshot, so ReadAhead has guessed wrong; the capture must still
  // give the same id and no new nodes.
  creator_.ReadAhead(std::string(32, 'x'));
  EXPECT_EQ(Capture(cache.get()), first);
  EXPECT_EQ(Nodes(), nodes);
}

// The stat cache vouches for a file whose object has left the store: it is
// read again, and what is on disk now is what the snapshot records.
TEST_F(CreatorTest, VouchedFileWithMissingObjectIsReread) {
  Write("same.go", "package same\n");
  Write("edited.go", "package old\n");
  Age();
  auto cache = std::make_unique<cache::StatCache>();
  Capture(cache.get());
  std::string same_digest = core::cas::Blake3HashHex("package same\n");
  std::string old_digest = core::cas::Blake3HashHex("package old\n");
  fs::remove(data_ + "/objects/" + same_digest);
  fs::remove(data_ + "/objects/" + old_digest);

  // Same size, same modification time, other bytes: the cache cannot tell.
  struct stat before {};
  // Saves the times so they can be put back after the rewrite. "package old\n" and "package new\n"
  // are both 12 bytes long, so size and times stay as the cache knew them.
  ASSERT_EQ(::stat((root_ + "/edited.go").c_str(), &before), 0);
  Write("edited.go", "package new\n");
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/edited.go").c_str(), times, 0), 0);

  std::string id = Capture(cache.get());
  std::string new_digest = core::cas::Blake3HashHex("package new\n");
  EXPECT_TRUE(HasObject(same_digest));
  EXPECT_TRUE(HasObject(new_digest));
  auto snap = Payload(id);
  for (const auto& f : snap["files"]) EXPECT_TRUE(HasObject(f["contentDigest"])) << f["path"];
  // edited.go sorts before same.go, so it is the first entry.
  EXPECT_EQ(snap["files"][0]["contentDigest"], new_digest);
  // The cache entry now holds the digest of the bytes read, not the stale one.
  EXPECT_EQ(cache->LookupByPath("edited.go")->digest, new_digest);

  // The text index got the bytes read, not the stale cached ones.
  auto hits = graph::SearchText(db_, "new", Project(), 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Path, "edited.go");
}

TEST_F(CreatorTest, TextIndexFollowsCaptures) {
  // 1'048'576 bytes: big.go, at exactly this size, is indexed; over.txt, one byte longer, is not.
  // Makefile gets no row either.
  const std::string at_cap(1'048'576, 'a');
  Write("big.go", at_cap);
  Write("over.txt", at_cap + "b");
  Write("grows.md", "small notes\n");
  Write("gone.py", "doomed = 1\n");
  Write("Makefile", "all:\n");
  Write("kept.go", "package kept\n");
  Age();
  auto cache = std::make_unique<cache::StatCache>();
  Capture(cache.get());
  EXPECT_EQ(graph::ListFileTextPaths(db_, Project()),
            (std::set<std::string>{"big.go", "gone.py", "grows.md", "kept.go"}));

  // A vouched-for file without a row is filled in from the object store.
  graph::RemoveFile(db_, Project(), "kept.go");
  // grows.md grows to 1'048'577 bytes and loses its row; gone.py is deleted and loses its row too.
  Write("grows.md", std::string(1'048'577, 'x'));
  fs::remove(root_ + "/gone.py");
  Capture(cache.get());
  EXPECT_EQ(graph::ListFileTextPaths(db_, Project()), (std::set<std::string>{"big.go", "kept.go"}));
  EXPECT_EQ(graph::SearchText(db_, "kept", Project(), 5).size(), 1u);

  // Git sources and SkipTextIndex leave the index alone.
  FakeSource git;
  // A git source: its capture leaves the index unchanged.
  git.type = "git";
  git.files = {Rec("other.go", "package other\n")};
  creator_.CreateSnapshot(git);
  FakeSource dir;
  dir.files = {Rec("other.go", "package other\n")};
  // SkipTextIndex stays set on creator_ for the rest of the test.
  creator_.SkipTextIndex = true;
  creator_.CreateSnapshot(dir);
  EXPECT_EQ(graph::ListFileTextPaths(db_, Project()), (std::set<std::string>{"big.go", "kept.go"}));
}

// A capture of real text, a slice of the system's Python standard library,
// answers searches.
TEST_F(CreatorTest, CapturedPythonStandardLibraryIsSearchable) {
  std::string lib;
  // Keeps the last python3.* directory holding difflib.py; the iteration order of directory
  // entries is unspecified.
  for (const auto& e : fs::directory_iterator("/usr/lib")) {
    std::string name = e.path().filename().string();
    if (name.rfind("python3.", 0) == 0 && fs::exists(e.path() / "difflib.py")) lib = e.path().string();
  }
  if (lib.empty()) GTEST_SKIP() << "no Python standard library under /usr/lib";
  fs::create_directories(root_ + "/lib");
  // Copies four modules and, recursively, the json package.
  for (const char* rel : {"difflib.py", "heapq.py", "textwrap.py", "shlex.py", "json"}) {
    fs::copy(lib + "/" + rel, root_ + "/lib/" + rel, fs::copy_options::recursive);
  }
  Capture();

  auto hits = graph::SearchText(db_, "SequenceMatcher", Project(), 5);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].Path, "lib/difflib.py");
  EXPECT_EQ(hits[0].Project, "repo");
  // The snippet marks the matched term with « and ».
  EXPECT_THAT(hits[0].Snippet, HasSubstr("«SequenceMatcher»"));
  hits = graph::SearchText(db_, "heappush", Project(), 5);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].Path, "lib/heapq.py");
}

TEST_F(CreatorTest, TextIndexFailureIsAWarning) {
  Write("a.go", "package a\n");
  // With the table gone the sync fails, but the capture still succeeds and only prints a warning
  // to stderr.
  db_.Exec("DROP TABLE file_text");
  ::testing::internal::CaptureStderr();
  std::string id = Capture();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::StartsWith("warning: capture: text-index sync: "));
  EXPECT_THAT(err, HasSubstr("no such table"));
  EXPECT_EQ(creator_.GetSnapshotFiles(id).size(), 1u);
}

// A sync that fails midway leaves none of its rows; the snapshot stays.
TEST_F(CreatorTest, TextIndexFailureMidwayLeavesTheIndexAsItWas) {
  Write("a.go", "package a\n");
  Capture();
  ASSERT_EQ(graph::FileTextCount(db_), 1);
  Write("b.go", "package b\n");
  Write("c.go", "package c\n");
  // The trigger aborts any insert made while file_text_content already holds two rows or more, so
  // the sync of three files fails partway through.
  db_.Exec(
      "CREATE TRIGGER second_row BEFORE INSERT ON file_text_content "
      "WHEN (SELECT count(*) FROM file_text_content) >= 2 BEGIN SELECT RAISE(ABORT, 'index full'); END");
  ::testing::internal::CaptureStderr();
  std::string id = Capture();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("text-index sync: IndexFile: insert: constraint failed"));
  EXPECT_EQ(creator_.GetSnapshotFiles(id).size(), 3u);
  // The row count stays 1, so no row of the failed sync remains, not even b.go's.
  EXPECT_EQ(graph::FileTextCount(db_), 1);
  EXPECT_TRUE(graph::SearchText(db_, "b", Project(), 5).empty());
}

TEST_F(CreatorTest, FailuresLeaveNoSnapshot) {
  FakeSource broken;
  broken.fail = true;
  try {
    creator_.CreateSnapshot(broken);
    FAIL();
  } catch (const Error& e) {
    // The source's error is wrapped with the "getting files: " prefix.
    EXPECT_STREQ(e.what(), "getting files: source broke");
  }

  // The objects directory cannot be made: the first write fails and the
  // transaction leaves nothing behind.
  tmp_.Write("blocker", "");
  auto db = graph::DB::Open(tmp_.Path("db2.sqlite"), tmp_.Path("blocker/objects"));
  Creator creator(db, nullptr);
  FakeSource src;
  src.files = {Rec("a.go", "package a\n")};
  try {
    creator.CreateSnapshot(src);
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("writing object: "));
  }
  // The failed object write leaves no node in the new database.
  EXPECT_EQ(db.QueryRow("SELECT COUNT(*) FROM nodes")->Int(0), 0);
}

TEST_F(CreatorTest, GetSymbolsInFile) {
  // Nodes and edges are inserted directly, without any capture.
  std::string file = graph::InsertNodeDirect(db_, kinds::KindFile, {{"path", "a.go"}, {"lang", "go"}, {"digest", "d"}});
  std::string s1 = graph::InsertNodeDirect(db_, kinds::KindSymbol, {{"fqName", "a.One"}});
  std::string s2 = graph::InsertNodeDirect(db_, kinds::KindSymbol, {{"fqName", "a.Two"}});
  // Two 32-byte snapshot ids used only as edge contexts.
  std::string snap1(32, '\x01'), snap2(32, '\x02');
  graph::InsertEdgeDirect(db_, s1, kinds::DEFINES_IN, file, snap1);
  graph::InsertEdgeDirect(db_, s2, kinds::DEFINES_IN, file, snap2);

  auto names = [](const std::vector<Node>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.Payload["fqName"]);
    return out;
  };
  // A snapshot id restricts the result to definitions in that snapshot; an empty id takes every
  // snapshot.
  EXPECT_THAT(names(creator_.GetSymbolsInFile(file, snap1)), ElementsAre("a.One"));
  EXPECT_THAT(names(creator_.GetSymbolsInFile(file, "")), UnorderedElementsAre("a.One", "a.Two"));
  // A snapshot without definitions of the file falls back to every snapshot.
  EXPECT_THAT(names(creator_.GetSymbolsInFile(file, std::string(32, '\x03'))), UnorderedElementsAre("a.One", "a.Two"));
  // An unknown file id gives an empty result, even when no snapshot is given.
  EXPECT_TRUE(creator_.GetSymbolsInFile(std::string(32, '\x09'), "").empty());
}

}  // namespace
}  // namespace zov::engine::snapshot
