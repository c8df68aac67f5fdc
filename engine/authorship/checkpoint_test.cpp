/*
 * Tests the checkpoint store on fresh temporary directories. It covers the exact file form and
 * permissions, numbering across writers and files made by others, concurrent writes, and refused
 * session ids. It also checks reading order and skipping, and that clearing removes only what a
 * read returned.
 */
#include "engine/authorship/checkpoint.h"

#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::authorship {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// File names of one directory, sorted by the set so that comparisons ignore listing order.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(CheckpointWriter, NumbersFilesAndForcesVersionAndSession) {
  TempDir tmp;
  CheckpointWriter w = NewCheckpointWriter(tmp.Path(), "s");
  // The v of 7 and the session "other" are overwritten, so the file holds v 1 and session s.
  EXPECT_EQ(w.Write({.v = 7, .file = "a.go", .start_line = 1, .end_line = 3, .action = "created",
                     .author_type = "ai", .agent = "exec", .model = "m1", .session_id = "other", .ts = 100}),
            1);
  // Unset fields are written with their defaults; peer_origin appears only because it is true.
  EXPECT_EQ(w.Write({.file = "a.go", .ts = 200, .peer_origin = true}), 2);
  const std::string dir = tmp.Path("checkpoints/s");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"000001.json", "000002.json"}));
  EXPECT_EQ(ReadFile(dir + "/000001.json"),
            R"({"v":1,"file":"a.go","start_line":1,"end_line":3,"action":"created","author_type":"ai",)"
            R"("agent":"exec","model":"m1","session_id":"s","ts":100})");
  EXPECT_EQ(ReadFile(dir + "/000002.json"),
            R"({"v":1,"file":"a.go","start_line":0,"end_line":0,"action":"","author_type":"","agent":"",)"
            R"("model":"","session_id":"s","ts":200,"peer_origin":true})");
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(dir + "/000001.json").permissions() & fs::perms::all, fs::perms(0644));
}

// A second writer of the same session (another process, a resumed session)
// must not replace the pending files of the first.
TEST(CheckpointWriter, NewWriterStartsAfterExistingFiles) {
  TempDir tmp;
  CheckpointWriter a(tmp.Path(), "s");
  a.Write({.file = "x", .ts = 1});
  a.Write({.file = "x", .ts = 2});
  tmp.Write("checkpoints/s/000009.json", R"({"file":"y","ts":3})");
  CheckpointWriter b(tmp.Path(), "s");
  // b's first Write scans the directory, finds 9 and takes 10.
  EXPECT_EQ(b.Write({.file = "z", .ts = 4}), 10);
  // a's next number is free and used; the one after is taken by another
  // process, so a moves past the highest number there.
  EXPECT_EQ(a.Write({.file = "w", .ts = 5}), 3);
  tmp.Write("checkpoints/s/000004.json", R"({"file":"v","ts":6})");
  // a's counter is at 3, so it tries 4, finds it taken, rescans up to 10 and takes 11.
  EXPECT_EQ(a.Write({.file = "u", .ts = 7}), 11);
  // Seven files: a's 1, 2, 3 and 11, b's 10, and the two written directly.
  EXPECT_EQ(ReadPendingCheckpoints(tmp.Path()).size(), 7u);
}

// Four threads, two per writer, write 25 records each. Numbering shared within a writer and rename
// clashes between the two writers must still keep all 100.
TEST(CheckpointWriter, ConcurrentWritersOfOneSessionLoseNothing) {
  TempDir tmp;
  CheckpointWriter shared(tmp.Path(), "s");
  CheckpointWriter other(tmp.Path(), "s");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CheckpointWriter& w = t % 2 ? shared : other;
      for (int i = 0; i < 25; ++i) w.Write({.file = "f", .ts = t * 100 + i});
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ReadPendingCheckpoints(tmp.Path()).size(), 100u);
  EXPECT_EQ(CountPendingCheckpoints(tmp.Path()), 100);
  // No temporary file may be left behind.
  for (const auto& name : Names(tmp.Path("checkpoints/s"))) EXPECT_TRUE(name.ends_with(".json")) << name;
}

TEST(CheckpointWriter, RefusesSessionIdsThatAreNoPlainName) {
  // Empty ids, dot names, slashes, an embedded zero byte and a space must all be refused.
  for (std::string id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                         std::string("a/b"), std::string(".hidden"), std::string("a\0b", 3), std::string("a b")}) {
    TempDir tmp;
    CheckpointWriter w(tmp.Path(), id);
    try {
      w.Write({.file = "f"});
      ADD_FAILURE() << "accepted " << id;
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("creating checkpoints dir: ")) << e.what();
    }
    // A refused id must not even create the checkpoints directory.
    EXPECT_FALSE(fs::exists(tmp.Path("checkpoints"))) << id;
  }
  EXPECT_TRUE(ValidSessionID("sess-01.A_b"));
}

TEST(ReadPendingCheckpoints, MissingDirectoryIsEmpty) {
  TempDir tmp;
  EXPECT_TRUE(ReadPendingCheckpoints(tmp.Path()).empty());
  EXPECT_EQ(CountPendingCheckpoints(tmp.Path()), 0);
}

TEST(ReadPendingCheckpoints, SortsByTimeAndSkipsWhatIsNoCheckpoint) {
  TempDir tmp;
  tmp.Write("checkpoints/a/000001.json", R"({"v":1,"file":"late","ts":300})");
  tmp.Write("checkpoints/b/000001.json", R"({"v":1,"file":"early","ts":100})");
  tmp.Write("checkpoints/b/000002.json", R"({"v":1,"file":"mid","ts":200,"start_line":4})");
  tmp.Write("checkpoints/b/000003.json", "{not json");
  // Valid JSON, but file has the wrong type, so parsing rejects it.
  tmp.Write("checkpoints/b/000004.json", R"({"file":5})");
  // Does not end in .json, so it is never read.
  tmp.Write("checkpoints/b/000005.json.1.ab.tmp", R"({"file":"tmp","ts":1})");
  tmp.Write("checkpoints/b/notes.txt", R"({"file":"txt","ts":1})");
  // Lies directly in checkpoints, outside any session directory, so it is ignored.
  tmp.Write("checkpoints/stray.json", R"({"file":"stray","ts":1})");

  std::vector<std::string> read;
  auto recs = ReadPendingCheckpoints(tmp.Path(), &read);
  // Only early, mid and late parse; the read list also holds the two malformed files, five paths
  // in all.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].file, "early");
  EXPECT_EQ(recs[1].file, "mid");
  EXPECT_EQ(recs[1].start_line, 4);
  EXPECT_EQ(recs[2].file, "late");
  // Malformed files count and are handed on for removal.
  EXPECT_EQ(read.size(), 5u);
  EXPECT_EQ(CountPendingCheckpoints(tmp.Path()), 5);
}

TEST(ClearProcessedCheckpoints, RemovesOnlyWhatWasRead) {
  TempDir tmp;
  CheckpointWriter w(tmp.Path(), "s");
  w.Write({.file = "a", .ts = 1});
  tmp.Write("checkpoints/t/000001.json", R"({"file":"b","ts":2})");
  std::vector<std::string> read;
  ReadPendingCheckpoints(tmp.Path(), &read);
  // Written after the read, so its path is not in read and it must survive the clear.
  w.Write({.file = "written-meanwhile", .ts = 3});

  ClearProcessedCheckpoints(tmp.Path(), read);
  auto left = ReadPendingCheckpoints(tmp.Path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].file, "written-meanwhile");
  // Session t became empty and was removed; s still holds the new file.
  EXPECT_FALSE(fs::exists(tmp.Path("checkpoints/t")));

  read.clear();
  ReadPendingCheckpoints(tmp.Path(), &read);
  ClearProcessedCheckpoints(tmp.Path(), read);
  EXPECT_FALSE(fs::exists(tmp.Path("checkpoints")));
  // Clearing again, and writing after the directory went away, both work.
  ClearProcessedCheckpoints(tmp.Path(), read);
  // The writer scanned only once, so it continues from its counter at 2 and recreates the missing
  // directory.
  EXPECT_EQ(w.Write({.file = "c", .ts = 4}), 3);
}

}  // namespace
}  // namespace zov::engine::authorship
