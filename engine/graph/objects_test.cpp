/*
 * Tests the object store on disk: single writes through WriteObject and ReadObject, and
 * ObjectBatch with its deferred naming, per-worker temporary directories and cleanup. Objects()
 * lists the store while asserting that every kept .tmp- directory is empty, so most tests also
 * check that no temporaries were left behind. Two tests fork. In one, a child holds a directory
 * lock to push a batch onto a fresh temporary directory. In the other, several children race to
 * write one large object and node through their own DB handles.
 */
#include "engine/graph/objects.h"

#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/cas/cas.h"
#include "engine/graph/nodes.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::GraphTest;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so that ElementsAre comparisons do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// The objects, with the batches' kept temporary directories checked empty
// and left out.
std::vector<std::string> Objects(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& name : Entries(dir)) {
    // ClaimTmpDir keeps .tmp-<n> directories from batch to batch, so only their emptiness is
    // checked. A stray .tmp- file is not a directory, so it is listed and fails the caller's
    // expectation.
    if (name.starts_with(".tmp-") && fs::is_directory(dir + "/" + name)) {
      EXPECT_THAT(Entries(dir + "/" + name), ::testing::IsEmpty()) << name;
      continue;
    }
    names.push_back(name);
  }
  return names;
}

TEST_F(GraphTest, ObjectBatch) {
  std::string stored_before = WriteObject(db_, "old");
  {
    ObjectBatch batch(db_);
    std::string a = batch.Add("alpha");
    EXPECT_EQ(a, core::cas::Blake3HashHex("alpha"));
    // A repeat within one batch is caught by digests_ and written only once.
    EXPECT_EQ(batch.Add("alpha"), a);
    // Already stored: the worker finds the named file and writes nothing, yet the digest is still
    // returned.
    EXPECT_EQ(batch.Add("old"), stored_before);
    // Until Finish, the content lives only under a worker's temporary directory.
    EXPECT_FALSE(fs::exists(ObjectsPath() + "/" + a)) << "not under its name before Finish";
    batch.Finish();
    EXPECT_EQ(ReadObject(db_, a), "alpha");
    struct stat st {};
    ASSERT_EQ(::stat((ObjectsPath() + "/" + a).c_str(), &st), 0);
    // Fill sets 0644 on the file that openat created as 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  {
    ObjectBatch abandoned(db_);
    // The destructor's Discard removes beta's temporary, so beta never appears in the final
    // listing.
    std::string b = abandoned.Add("beta");
    (void)b;
  }
  {
    // Another writer stores the same object between Add and Finish.
    ObjectBatch raced(db_);
    std::string g = raced.Add("gamma");
    // WriteObject names gamma first. Finish's linkat then meets EEXIST and accepts it, since the
    // name holds the same bytes.
    EXPECT_EQ(WriteObject(db_, "gamma"), g);
    raced.Finish();
    EXPECT_EQ(ReadObject(db_, g), "gamma");
  }
  // Only the finished objects, and no temporaries.
  EXPECT_THAT(Objects(ObjectsPath()), ::testing::UnorderedElementsAre(core::cas::Blake3HashHex("alpha"), stored_before,
                                                                      core::cas::Blake3HashHex("gamma")));
}

// A large batch is flushed in one go rather than file by file.
TEST_F(GraphTest, LargeObjectBatch) {
  ObjectBatch batch(db_);
  std::vector<std::string> digests;
  // 40 is more than kSyncEach (8), so Sync issues one syncfs instead of 40 fsyncs.
  for (int i = 0; i < 40; ++i) digests.push_back(batch.Add("object " + std::to_string(i)));
  batch.Finish();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ReadObject(db_, digests[i]), "object " + std::to_string(i));
  EXPECT_EQ(Objects(ObjectsPath()).size(), 40u);
}

// Many at once: digests in order, each new content written once, stored
// ones left alone.
TEST_F(GraphTest, ObjectBatchAddAll) {
  std::string stored_before = WriteObject(db_, "old");
  std::vector<std::string> texts;
  // 300 texts with 200 distinct contents, plus one already stored, so the store ends with 201
  // files.
  for (int i = 0; i < 300; ++i) texts.push_back("object " + std::to_string(i % 200));
  texts.push_back("old");
  std::vector<std::string_view> views(texts.begin(), texts.end());
  {
    ObjectBatch batch(db_);
    std::vector<std::string> digests = batch.AddAll(views);
    ASSERT_EQ(digests.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(digests[i], core::cas::Blake3HashHex(texts[i])) << i;
    // Found in digests_, so nothing is written again.
    EXPECT_EQ(batch.Add("object 7"), digests[7]);
    batch.Finish();
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ReadObject(db_, digests[i]), texts[i]);
  }
  EXPECT_EQ(Objects(ObjectsPath()).size(), 201u);

  // Abandoned after AddAll: its temporaries go with it.
  {
    ObjectBatch batch(db_);
    // Destroyed without Finish, so the count stays at 201.
    batch.AddAll({"new one", "new two"});
  }
  EXPECT_EQ(Objects(ObjectsPath()).size(), 201u);
}

// A kept temporary directory may hold what a writer that died left there,
// and another process may hold it meanwhile.
TEST_F(GraphTest, ObjectBatchTemporaryDirectories) {
  const std::string kept = ObjectsPath() + "/.tmp-0";
  fs::create_directories(kept);
  const std::string alpha = core::cas::Blake3HashHex("alpha");
  // Mimics a writer that died inside .tmp-0: a torn file under alpha's name and one that never got
  // a name.
  WriteFileAtomic(kept + "/" + alpha, "torn");
  WriteFileAtomic(kept + "/" + core::cas::Blake3HashHex("never named"), "left");
  {
    ObjectBatch batch(db_);
    // One object runs a single worker, which claims .tmp-0, locks it and empties it. Alpha is then
    // written fresh and the stray file is gone.
    EXPECT_EQ(batch.Add("alpha"), alpha);
    batch.Finish();
  }
  EXPECT_EQ(ReadObject(db_, alpha), "alpha");
  EXPECT_THAT(Objects(ObjectsPath()), ::testing::ElementsAre(alpha));

  // Held by another process: this batch uses a directory of its own and
  // removes it.
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The child takes the lock and sleeps until it is killed.
    int fd = ::open(kept.c_str(), O_RDONLY | O_DIRECTORY);
    ::flock(fd, LOCK_EX);
    ::pause();
    ::_exit(0);
  }
  // Until the child holds it.
  for (int i = 0; i < 5000; ++i) {
    int fd = ::open(kept.c_str(), O_RDONLY | O_DIRECTORY);
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (held) break;
    ::usleep(1000);
  }
  {
    // ClaimTmpDir cannot lock .tmp-0, so it makes a mkdtemp directory. That directory is not kept,
    // so Discard removes it.
    ObjectBatch batch(db_);
    std::string beta = batch.Add("beta");
    batch.Finish();
    EXPECT_EQ(ReadObject(db_, beta), "beta");
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_THAT(Objects(ObjectsPath()), ::testing::UnorderedElementsAre(alpha, core::cas::Blake3HashHex("beta")));
}

TEST_F(GraphTest, ObjectRoundTrip) {
  std::string data = "package main\n\x00\xff binary too";
  std::string digest = WriteObject(db_, data);
  EXPECT_EQ(digest, core::cas::Blake3HashHex(data));
  EXPECT_EQ(ReadObject(db_, digest), data);

  struct stat dir_st {}, file_st {};
  // The first write creates the directory with mode 0755 through MakeDirs.
  ASSERT_EQ(::stat(ObjectsPath().c_str(), &dir_st), 0) << "the first write creates the directory";
  EXPECT_EQ(dir_st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((ObjectsPath() + "/" + digest).c_str(), &file_st), 0);
  EXPECT_EQ(file_st.st_mode & 0777, 0644u);
  // WriteTemp's .tmp-<digest>-XXXXXX file was renamed onto the digest, so nothing else remains.
  EXPECT_THAT(Entries(ObjectsPath()), ::testing::ElementsAre(digest)) << "no temporary file stays";
}

TEST_F(GraphTest, EmptyObjectAndRewriteLeaveFileAlone) {
  std::string digest = WriteObject(db_, "");
  EXPECT_EQ(digest, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  std::string path = ObjectsPath() + "/" + digest;
  EXPECT_EQ(fs::file_size(path), 0u);

  // The modification time is set back an hour: the rewrite must return at the lstat check without
  // touching the file.
  auto old = fs::last_write_time(path) - std::chrono::hours(1);
  fs::last_write_time(path, old);
  EXPECT_EQ(WriteObject(db_, ""), digest);
  EXPECT_EQ(fs::last_write_time(path), old);
}

TEST_F(GraphTest, ReadObjectRefusesNamesThatAreNoDigest) {
  MakeDirs(ObjectsPath());
  WriteFileAtomic(dir_.Path("secret"), "outside the store");
  WriteFileAtomic(ObjectsPath() + "/not-hex", "x");
  // IsHex rejects each of these names before any path is built, including the empty one and one
  // with a trailing newline.
  for (const char* name : {"../secret", "..", "a/b", "", "not-hex", "abc\n"}) {
    try {
      ReadObject(db_, name);
      ADD_FAILURE() << "read " << name;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("not a hexadecimal digest")) << name;
    }
  }
  try {
    // Passes the hex check, so the failure comes from ReadFile with the system's error text.
    ReadObject(db_, std::string(64, 'a'));
    ADD_FAILURE() << "read a missing object";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
  }
}

TEST_F(GraphTest, CommitSyncsObjectsWrittenBeforeIt) {
  Tx tx = db_.BeginTx();
  // Written inside the transaction, so Commit has to sync the object directory before the row
  // lands.
  std::string digest = WriteObject(db_, "content");
  InsertNode(tx, "File", {{"path", "a.txt"}, {"digest", digest}});
  tx.Commit();  // syncs the object directory first; a missing one would fail here
  // With the directory removed and a write noted again, the sync has to open a missing directory
  // and throws.
  fs::remove_all(ObjectsPath());
  db_.NoteObjectWritten();
  EXPECT_THROW(db_.SyncObjectsDir(), Error);
}

// Several processes writing the same new node and object at once: one row,
// one intact object file, no temporary files.
TEST_F(GraphTest, ConcurrentWritersAcrossProcesses) {
  // 4 MiB of varying bytes, so a torn or mixed write would change the digest checked at the end.
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
  const std::string digest = core::cas::Blake3HashHex(data);
  // The parent's handle is closed before forking, and each child opens its own DB.
  db_.Close();

  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  constexpr int kWriters = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char c;
      (void)!::read(start[0], &c, 1);  // returns at EOF, when the parent lets all go at once
      int code = 0;
      try {
        DB db = DB::Open(DBPath(), ObjectsPath());
        Tx tx = db.BeginTx();
        // Exit code 2 marks a wrong digest and 1 marks any exception, so a failure shows its cause
        // in the status.
        if (WriteObject(db, data) != digest) code = 2;
        InsertNode(tx, "File", {{"path", "big.bin"}, {"digest", digest}});
        tx.Commit();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  DB db = DB::Open(DBPath(), ObjectsPath());
  auto rows = db.QueryRow("SELECT COUNT(*) FROM nodes WHERE kind = 'File'");
  // The node ID comes from its content, so the six inserts collapse into one row.
  EXPECT_EQ(rows->Int(0), 1);
  EXPECT_THAT(Entries(ObjectsPath()), ::testing::ElementsAre(digest));
  EXPECT_EQ(core::cas::Blake3HashHex(ReadObject(db, digest)), digest);
}

}  // namespace
}  // namespace zov::engine::graph
