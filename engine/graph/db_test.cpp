/*
 * Tests the graph store's handle on real database files in temporary directories. They cover
 * failures at open, the schema that a new or partial old database gets, and the settings of each
 * pooled connection. They also cover how transactions lock, roll back and stop when cancelled, and
 * what becomes of the write-ahead log at close, in a background checkpoint and in a fill
 * transaction. Several tests look from outside the pool, through a raw SQLite connection, the
 * sqlite3 shell or a fresh open of the file.
 */
#include "engine/graph/db.h"

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/debuglog.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "engine/graph/edges.h"
#include "engine/graph/schema.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::GraphTest;
using testing::TempDir;

// Every schema object as "type name: sql", in creation order.
std::string SchemaOf(const std::string& path) {
  // A raw read-only connection outside the DB's pool, so the dump does not go through any pooled
  // connection.
  auto db = core::sqlite::Database::Open(path, {.read_only = true});
  // Ordering by rowid gives creation order, and IFNULL keeps objects without SQL text, such as
  // automatic indexes, as lines with an empty tail.
  auto st = db.Prepare("SELECT type, name, IFNULL(sql, '') FROM sqlite_master ORDER BY rowid");
  std::string out;
  while (st.Step()) out += st.Text(0) + " " + st.Text(1) + ": " + st.Text(2) + "\n";
  return out;
}

TEST(Open, MissingDirectoryFailsAtPing) {
  TempDir dir;
  try {
    // SQLite does not create parent directories, so the check query in Connect fails and the error
    // carries the "ping db" prefix.
    DB::Open(dir.Path("no/such/dir/db.sqlite"), dir.Path("objects"));
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), StartsWith("ping db: "));
  }
  // The failed open leaves nothing behind in the temporary directory.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("no")));
}

TEST(Open, NotADatabaseFailsAtPing) {
  TempDir dir;
  // 4096 bytes of 'x' carry no SQLite header, so opening may pass but the first query fails.
  WriteFileAtomic(dir.Path("db.sqlite"), std::string(4096, 'x'));
  try {
    DB::Open(dir.Path("db.sqlite"), dir.Path("objects"));
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), StartsWith("ping db: "));
  }
}

// The whole schema of a new database, as the sqlite3 shell prints it, against
// the golden file: every table, index, the FTS table and its shadow tables.
TEST_F(GraphTest, NewDatabaseMatchesGoldenSchema) {
  EXPECT_FALSE(std::filesystem::exists(ObjectsPath())) << "opening creates no object directory";
  // The shell must be on PATH; its .schema output is compared byte for byte.
  auto dump = zov::Run({.argv = {"sqlite3", DBPath(), ".schema"}});
  ASSERT_TRUE(dump.Ok()) << dump.err;
  const std::string golden_path = std::string(ZOV_SOURCE_DIR) + "/engine/graph/testdata/schema.golden";
  // With ZOV_UPDATE_GOLDEN set, the dump is written to the golden file first, so the comparison
  // then passes and the new golden can be checked in.
  if (std::getenv("ZOV_UPDATE_GOLDEN")) WriteFileAtomic(golden_path, dump.out);
  std::string golden = ReadFile(golden_path);
  EXPECT_EQ(dump.out, golden);

  // Ordering by cid checks the column order of refs, not just which columns it has.
  auto rows = db_.Query("SELECT name FROM pragma_table_info('refs') ORDER BY cid");
  std::vector<std::string> columns;
  while (rows.Next()) columns.push_back(rows.Text(0));
  EXPECT_THAT(columns, ::testing::ElementsAre("name", "target_id", "target_kind", "created_at", "updated_at", "meta"));
  EXPECT_EQ(EdgeCount(db_), 0);

  auto mode = db_.QueryRow("PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->Text(0), "wal");
}

TEST_F(GraphTest, SecondOpenLeavesSchemaUnchangedAndQuiet) {
  std::string first = SchemaOf(DBPath());
  db_.Close();
  // With verbose on, debug lines go to stderr, which is captured around the second Open only.
  SetVerbose(true);
  ::testing::internal::CaptureStderr();
  DB again = DB::Open(DBPath(), ObjectsPath());
  std::string debug = ::testing::internal::GetCapturedStderr();
  SetVerbose(false);
  EXPECT_EQ(SchemaOf(DBPath()), first);
  // The duplicate meta column is an expected failure, not worth a debug line.
  EXPECT_EQ(debug, "");
}

TEST(Open, PartialOldDatabase) {
  TempDir dir;
  std::string path = dir.Path("db.sqlite");
  {
    auto raw = core::sqlite::Database::Open(path);
    // A hand-made nodes table makes Open treat the file as an existing database.
    raw.Exec("CREATE TABLE nodes (id BLOB PRIMARY KEY, kind TEXT NOT NULL, payload TEXT NOT NULL, created_at INTEGER NOT NULL)");
    raw.Exec("CREATE TABLE edges (src BLOB NOT NULL, type TEXT NOT NULL, dst BLOB NOT NULL, at BLOB, "
             "created_at INTEGER NOT NULL, PRIMARY KEY (src, type, dst))");
  }
  SetVerbose(true);
  ::testing::internal::CaptureStderr();
  // Open still succeeds although one migration fails: the failure is logged, not thrown.
  DB db = DB::Open(path, dir.Path("objects"));
  std::string debug = ::testing::internal::GetCapturedStderr();
  SetVerbose(false);

  auto has = [&](const char* name) {
    return db.QueryRow("SELECT 1 FROM sqlite_master WHERE name = ?", name).has_value();
  };
  // The base script runs only for a database without nodes.
  EXPECT_FALSE(has("slugs"));
  EXPECT_FALSE(has("refs"));
  // Migrations still ran.
  EXPECT_TRUE(has("snapshot_meta"));
  EXPECT_TRUE(has("file_text"));
  EXPECT_TRUE(has("nodes_file_path"));
  // The refs migration failed for an unexpected reason: reported, not lost.
  EXPECT_THAT(debug, HasSubstr("[zov debug] "));
  EXPECT_THAT(debug, HasSubstr("no such table: refs"));
}

TEST_F(GraphTest, CLISchemaTextsKeepOpensEdgeKey) {
  // Running both CLI schema texts over an opened database must keep the three-column edge key, so
  // the same edge under two snapshots stays one row.
  for (auto text : {CLISchemaSQL, CLIInitSchemaSQL}) {
    Tx tx = db_.BeginTx();
    tx.Exec(text);
    tx.Commit();
  }
  Tx tx = db_.BeginTx();
  InsertEdge(tx, "a", "IMPORTS", "b", "snap1");
  InsertEdge(tx, "a", "IMPORTS", "b", "snap2");
  tx.Commit();
  EXPECT_EQ(EdgeCount(db_), 1);
}

TEST(CLISchema, FreshDatabaseGetsFourColumnEdgeKey) {
  TempDir dir;
  auto raw = core::sqlite::Database::Open(dir.Path("db.sqlite"));
  raw.Exec(CLIInitSchemaSQL);
  // On a fresh database the key also takes the fourth value, so two rows differing only there are
  // both inserted.
  raw.Exec("INSERT INTO edges VALUES (x'01', 'IMPORTS', x'02', x'0a', 1), (x'01', 'IMPORTS', x'02', x'0b', 1)");
  auto st = raw.Prepare("SELECT COUNT(*) FROM edges");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Int(0), 2);
  auto tables = raw.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('authorship_ranges', 'authorship_file')");
  ASSERT_TRUE(tables.Step());
  EXPECT_EQ(tables.Int(0), 2);
}

TEST_F(GraphTest, ConnectionSettings) {
  // Open leaves one idle connection; the first lease takes it and this second one makes the pool
  // open and configure a new one.
  Conn conn = db_.Lease();
  Conn other = db_.Lease();  // a second connection of the pool gets the same settings
  for (auto* c : {&conn, &other}) {
    auto pragma = [&](const char* name) {
      auto st = (*c)->Prepare(std::string("PRAGMA ") + name);
      EXPECT_TRUE(st.Step());
      return st.Int(0);
    };
    EXPECT_EQ(pragma("busy_timeout"), 5000);
    EXPECT_EQ(pragma("synchronous"), 1);  // NORMAL
    EXPECT_EQ(pragma("cache_size"), -65536);
    EXPECT_EQ(pragma("foreign_keys"), 1);
  }
}

TEST_F(GraphTest, WriteTransactionsTakeTheLockAtBegin) {
  // A busy timeout of 0 makes a lock conflict fail at once instead of waiting 5 seconds.
  auto rival = core::sqlite::Database::Open(DBPath(), {.busy_timeout_ms = 0});
  {
    Tx tx = db_.BeginTx();
    EXPECT_THROW(rival.Exec("BEGIN IMMEDIATE"), Error) << "the writer holds the lock before its first statement";
  }
  {
    // A read-only transaction starts with a deferred BEGIN and takes no lock, so the rival can
    // still begin a write.
    Tx reader = db_.BeginTx({.ReadOnly = true});
    rival.Exec("BEGIN IMMEDIATE");
    rival.Exec("ROLLBACK");
  }
}

TEST_F(GraphTest, TransactionRollsBackUnlessCommitted) {
  {
    Tx tx = db_.BeginTx();
    // Destroyed without Commit, this transaction is rolled back by its destructor.
    tx.Exec("INSERT INTO slugs VALUES (?, ?)", core::sqlite::Blob{"x"}, "lost");
  }
  {
    Tx tx = db_.BeginTx();
    auto r = tx.Exec("INSERT INTO slugs VALUES (?, ?)", core::sqlite::Blob{"y"}, "kept");
    EXPECT_EQ(r.RowsAffected, 1);
    tx.Commit();
    // A second Commit on a finished transaction throws instead of issuing COMMIT again.
    EXPECT_THROW(tx.Commit(), Error);
  }
  auto rows = db_.Query("SELECT slug FROM slugs");
  std::vector<std::string> slugs;
  while (rows.Next()) slugs.push_back(rows.Text(0));
  EXPECT_THAT(slugs, ::testing::ElementsAre("kept"));
  EXPECT_FALSE(db_.QueryRow("SELECT slug FROM slugs WHERE slug = ?", "lost"));
}

TEST_F(GraphTest, CancelledTransactionInterruptsItsStatement) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(db_.BeginTxCtx(stop.get_token(), {}), Error) << "not begun once cancelled";

  std::stop_source later;
  // The token can still be stopped, so the transaction installs a progress handler that checks it
  // every 1000 virtual-machine steps.
  Tx tx = db_.BeginTxCtx(later.get_token(), {});
  later.request_stop();
  try {
    // Counting to 100 million runs long enough for the handler to see the stop, after which SQLite
    // fails the statement as interrupted.
    tx.QueryRow("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) "
                "SELECT COUNT(*) FROM n");
    FAIL() << "not interrupted";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("interrupt"));
  }
}

// A small log stays for the next process to append to, with what was
// committed in it; a large one is copied into the database and removed.
TEST(Close, KeepsASmallLogAndFoldsInALargeOne) {
  testing::TempDir dir;
  const std::string path = dir.Path("db.sqlite"), log = path + "-wal";
  {
    DB db = DB::Open(path, dir.Path("objects"));
    // These few small writes leave a log far under the 1 MiB that Close keeps.
    db.Exec("CREATE TABLE t (v TEXT)");
    db.Exec("INSERT INTO t VALUES ('small')");
  }
  // The log outlived the close with its contents, since it is only synced, not checkpointed.
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_GT(std::filesystem::file_size(log), 0u);
  {
    DB db = DB::Open(path, dir.Path("objects"));
    EXPECT_EQ(db.QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1);
    Tx tx = db.BeginTx();
    // 600 rows of 4000 bytes take about 600 pages at the default 4096-byte page size: fewer than
    // the 1000 that start a background checkpoint, yet about 2.4 MB, over the kept size, so Close
    // has the last connection copy the log back.
    for (int i = 0; i < 600; ++i) tx.Exec("INSERT INTO t VALUES (?)", std::string(4000, 'a' + i % 26));
    tx.Commit();
  }
  // After the copy back, the log is either removed or left empty.
  EXPECT_FALSE(std::filesystem::exists(log) && std::filesystem::file_size(log) > 0);
  DB db = DB::Open(path, dir.Path("objects"));
  EXPECT_EQ(db.QueryRow("SELECT COUNT(*) FROM t")->Int(0), 601);
}

// A large commit is copied back into the database on a thread of its own;
// the connections go on meanwhile.
TEST(Checkpoint, RunsBesideTheCommitter) {
  testing::TempDir dir;
  const std::string path = dir.Path("db.sqlite");
  DB db = DB::Open(path, dir.Path("objects"));
  db.Exec("CREATE TABLE t (v TEXT)");
  const auto before = std::filesystem::file_size(path);
  {
    Tx tx = db.BeginTx();
    // 1500 rows of about a page each pass 1000 log pages, so the commit's log hook starts the
    // checkpoint on its own thread.
    for (int i = 0; i < 1500; ++i) tx.Exec("INSERT INTO t VALUES (?)", std::string(4000, 'a' + i % 26));
    tx.Commit();
  }
  // This write and the count run while that checkpoint may still be copying.
  db.Exec("INSERT INTO t VALUES ('after')");
  EXPECT_EQ(db.QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1501);
  db.WaitForCheckpoint();
  // The database file grows only once the checkpoint has copied the rows in, so it is waited for
  // first.
  EXPECT_GT(std::filesystem::file_size(path), before + 1500 * 4000);
  db.Close();
  EXPECT_EQ(DB::Open(path, dir.Path("objects")).QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1501);
}

std::string JournalMode(Conn& conn) {
  auto st = conn->Prepare("PRAGMA journal_mode");
  return st.Step() ? st.Text(0) : "";
}

// A fill of a small database goes through a rollback journal and takes up
// the log again, committed or not; with another connection to the file, or
// in a large database, it is an ordinary transaction.
TEST(FillTx, JournalOnlyWhileAloneAndSmall) {
  testing::TempDir dir;
  const std::string path = dir.Path("db.sqlite");
  DB db = DB::Open(path, dir.Path("objects"));
  db.Exec("CREATE TABLE t (v TEXT)");
  auto fill = [&](int rows, bool commit) {
    Tx tx = db.BeginFillTx(db.Lease());
    // The journal mode inside the transaction shows which path BeginFillTx took.
    std::string mode = tx.QueryRow("PRAGMA journal_mode")->Text(0);
    for (int i = 0; i < rows; ++i) tx.Exec("INSERT INTO t VALUES (?)", std::string(4000, 'a' + i % 26));
    if (commit) tx.Commit();
    return mode;
  };
  // The table is a few pages, under the 4096-page limit, and this lease is the only connection, so
  // the fill journals; it is not committed, yet the log is still taken up again.
  EXPECT_EQ(fill(100, false), "delete");
  EXPECT_EQ(fill(100, true), "delete");
  {
    // After both fills, a pooled connection is back in WAL mode with synchronous NORMAL.
    Conn conn = db.Lease();
    EXPECT_EQ(JournalMode(conn), "wal");
    auto sync = conn->Prepare("PRAGMA synchronous");
    ASSERT_TRUE(sync.Step());
    EXPECT_EQ(sync.Int(0), 1) << "NORMAL again";
  }
  // Only the committed fill of 100 rows remains.
  EXPECT_EQ(db.QueryRow("SELECT COUNT(*) FROM t")->Int(0), 100);
  {
    // This outside connection keeps the log open, so the switch to DELETE fails and the fill stays
    // in WAL mode.
    auto other = core::sqlite::Database::Open(path, {.wal = true});
    other.Prepare("SELECT COUNT(*) FROM t").Run();
    EXPECT_EQ(fill(10, true), "wal") << "another connection holds the log open";
  }
  // The database is still small at the start, so 5000 rows journal; afterwards it holds over 4096
  // pages.
  EXPECT_EQ(fill(5000, true), "delete");
  EXPECT_EQ(fill(10, true), "wal") << "a large database";
  db.Close();
  DB again = DB::Open(path, dir.Path("objects"));
  // 100 + 10 + 5000 + 10 committed rows make 5120; the rolled-back 100 are not counted.
  EXPECT_EQ(again.QueryRow("SELECT COUNT(*) FROM t")->Int(0), 5120);
  EXPECT_EQ(again.QueryRow("PRAGMA integrity_check")->Text(0), "ok");
}

// A fill cut short by the death of its process is rolled back by the next
// open, which finds the log mode again.
TEST(FillTx, KilledFillIsRolledBack) {
  testing::TempDir dir;
  const std::string path = dir.Path("db.sqlite");
  {
    DB db = DB::Open(path, dir.Path("objects"));
    db.Exec("CREATE TABLE t (v TEXT)");
    db.Exec("INSERT INTO t VALUES ('before')");
  }
  // The parent's DB was closed before the fork, so the child opens the file on its own.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DB db = DB::Open(path, dir.Path("objects"));
    Tx tx = db.BeginFillTx(db.Lease());
    // More than the page cache holds: pages reach the file before the end.
    for (int i = 0; i < 20000; ++i) tx.Exec("INSERT INTO t VALUES (?)", std::string(4000, 'a' + i % 26));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  DB db = DB::Open(path, dir.Path("objects"));
  // The journal left behind by the dead fill is rolled back when the file is next opened, leaving
  // only the row written before.
  EXPECT_EQ(db.QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1);
  EXPECT_EQ(db.QueryRow("PRAGMA integrity_check")->Text(0), "ok");
  Conn conn = db.Lease();
  // Open sets WAL mode again, so the journal mode of the fill does not outlast it.
  EXPECT_EQ(JournalMode(conn), "wal");
}

TEST_F(GraphTest, ClosedDatabaseRefusesWork) {
  db_.Close();
  EXPECT_THROW(db_.Lease(), Error);
  // Helpers that lease through the DB fail the same way once it is closed.
  EXPECT_THROW(EdgeCount(db_), Error);
}

}  // namespace
}  // namespace zov::engine::graph
