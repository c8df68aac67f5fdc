/*
 * Checks the SQLite layer against a real database file, opened fresh in its own temporary
 * directory by each test. It covers binding and reading each value type, commit versus rollback on
 * destruction, a busy failure between two connections, open and prepare errors, WAL mode, and LIKE
 * escaping.
 */
#include "core/sqlite/sqlite.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/testutil/tempdir.h"

namespace zov::core::sqlite {
namespace {

namespace fs = std::filesystem;

// Members are initialized in declaration order, so tmp_ must stay first: dir_ and path_ read the
// directory it has just created.
class SqliteTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp_{"zov-sqlite"};
  fs::path dir_ = tmp_.path();
  std::string path_ = tmp_.Path("db.sqlite");
};

TEST_F(SqliteTest, BindsAndReadsEveryType) {
  auto db = Database::Open(path_);
  db.Exec("CREATE TABLE t (i INTEGER, d REAL, s TEXT, b BLOB, n TEXT)");
  // The explicit length of 3 keeps the leading zero byte, at which a plain C string would end.
  std::string blob("\x00\x01\xff", 3);
  // BindAll numbers these 1 to 5. The value 2^40 checks values wider than 32 bits, and the quoted
  // text must come back as data rather than run as SQL.
  db.Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)")
      .BindAll(int64_t{1} << 40, 2.5, "it's; DROP TABLE t --", Blob{blob}, nullptr)
      .Run();
  db.Prepare("INSERT INTO t (b) VALUES (?)").Bind(1, Blob{""}).Run();
  auto q = db.Prepare("SELECT i, d, s, b, n, typeof(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.Int(0), int64_t{1} << 40);
  EXPECT_EQ(q.Double(1), 2.5);
  EXPECT_EQ(q.Text(2), "it's; DROP TABLE t --");
  EXPECT_EQ(q.Text(3), blob);
  EXPECT_TRUE(q.IsNull(4));
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.Text(5), "blob");  // an empty blob is not NULL
  EXPECT_FALSE(q.Step());
}

TEST_F(SqliteTest, TransactionsCommitOrRollBack) {
  auto db = Database::Open(path_);
  db.Exec("CREATE TABLE t (x INTEGER)");
  {
    Transaction tx(db);
    // This block ends without Commit, so the destructor rolls the insert back and group_concat
    // later sees only 2.
    db.Prepare("INSERT INTO t VALUES (1)").Run();
  }  // no commit
  {
    Transaction tx(db);
    db.Prepare("INSERT INTO t VALUES (2)").Run();
    tx.Commit();
  }
  auto q = db.Prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.Text(0), "2");
  EXPECT_FALSE(db.InTransaction());
}

TEST_F(SqliteTest, WriterContentionCarriesRetryDelay) {
  auto a = Database::Open(path_);
  a.Exec("CREATE TABLE t (x INTEGER)");
  // A 10 ms busy timeout makes BEGIN IMMEDIATE on b give up quickly while hold keeps a's write
  // lock.
  auto b = Database::Open(path_, {.busy_timeout_ms = 10});
  Transaction hold(a);
  try {
    Transaction second(b);
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.RetryAfter());
  }
}

TEST_F(SqliteTest, ErrorsAndWAL) {
  auto db = Database::Open(path_);
  auto mode = db.Prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.Step());
  EXPECT_EQ(mode.Text(0), "wal");
  EXPECT_THROW(db.Prepare("SELEKT 1"), Error);
  EXPECT_THROW(Database::Open((dir_ / "missing" / "x.db").string()), Error);
  EXPECT_THROW(Database::Open((dir_ / "none.db").string(), {.read_only = true}), Error);
}

TEST_F(SqliteTest, LikePatternsAreEscaped) {
  auto db = Database::Open(path_);
  db.Exec("CREATE TABLE p (v TEXT); INSERT INTO p VALUES ('a_b'), ('axb'), ('100%'), ('1000')");
  auto q = db.Prepare("SELECT count(*) FROM p WHERE v LIKE ? ESCAPE '\\'");
  // Each escaped needle must match only itself: an escaped _ no longer matches axb, and an escaped
  // % no longer matches 1000.
  for (auto [needle, want] : {std::pair{"a_b", 1}, {"100%", 1}, {"%", 1}}) {
    // Readies the statement that the previous pass stepped; the new Bind then replaces the kept
    // value.
    q.Reset();
    q.Bind(1, "%" + EscapeLike(needle) + "%");
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Int(0), want) << needle;
  }
}

}  // namespace
}  // namespace zov::core::sqlite
