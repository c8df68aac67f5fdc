// zov prune and zov purge on real git repositories captured with zov capture.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/zov/zovtest.h"
#include "core/sqlite/sqlite.h"

namespace {

using namespace zovtest;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Milliseconds since the epoch, the unit the tests write into created_at columns.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// One day in milliseconds: 24 × 3600 × 1000 = 86,400,000.
constexpr int64_t kDayMs = 24 * 3600 * 1000;

// A fresh git repository on branch main; the .gitignore keeps the home-zov directory of the runs
// out of what capture stores.
struct Repo : TempDir {
  Repo() {
    Git(*this, {"init", "-q", "-b", "main"});
    Write(".gitignore", "home-zov/\n");
  }
  // The project data directory inside .git, which holds db.sqlite and capture.lock.
  std::string DataDir() const { return path() + "/.git/zov"; }
  // Runs zov in this repository with the git environment added.
  zov::RunResult Run(std::vector<std::string> args) { return Zov(*this, std::move(args), GitEnv(*this)); }
  void Capture() {
    auto r = Run({"capture"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Opens the project database directly, so tests can inspect rows and edit them without going
  // through zov.
  zov::core::sqlite::Database DB() const { return zov::core::sqlite::Database::Open(DataDir() + "/db.sqlite"); }
  // Returns column 0 of the first row as text, or an empty string when the query yields no row.
  std::string Query(const std::string& sql) const {
    auto db = DB();
    auto st = db.Prepare(sql);
    return st.Step() ? st.Text(0) : "";
  }
  // Parses Query's text with stoll, so a query that returns no row makes it throw instead of
  // returning 0.
  int64_t Count(const std::string& sql) const { return std::stoll(Query(sql)); }
  void Exec(const std::string& sql) const { DB().Exec(sql); }
  // Paths of the data directory whose bytes hold the text (grep -rl).
  std::string Grep(const std::string& text) const {
    // grep -rl scans every file under the data directory, including the database and its
    // write-ahead log, so an empty result means the text is in none of them.
    auto r = zov::Run({.argv = {"grep", "-rl", text, DataDir()}});
    return r.out;
  }
};

// Counts overlapping matches as well: each search restarts one past the previous hit, so "aa"
// occurs twice in "aaa".
size_t Occurrences(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Holds capture.lock as a running capture would.
struct HeldLock {
  // Creates the data directory if needed, writes this process's pid into capture.lock and takes an
  // exclusive flock on it; the lock is held until the destructor closes fd.
  explicit HeldLock(const std::string& data_dir) {
    fs::create_directories(data_dir);
    fd = ::open((data_dir + "/capture.lock").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string pid = std::to_string(::getpid());
    // A failed write or flock records a test failure instead of aborting the constructor.
    if (::write(fd, pid.data(), pid.size()) < 0 || ::flock(fd, LOCK_EX) != 0) ADD_FAILURE() << "cannot hold the lock";
  }
  ~HeldLock() { ::close(fd); }
  int fd = -1;
};

TEST(Purge, PreviewThenScrubTheSecretFromTheWholeDataDirectory) {
  Repo r;
  r.Write(".env", "API_KEY=TOPSECRET\n");
  r.Write("app.js", "export function main() { return process.env.API_KEY }\n");
  r.Capture();
  // The second capture stores a second version of .env, which is why the preview counts two files.
  r.Write(".env", "API_KEY=TOPSECRET\nDB_PASSWORD=TOPSECRET2\n");
  r.Write("app.js", "export function main() { return process.env.DB_PASSWORD }\n");
  r.Capture();
  ASSERT_THAT(r.Grep("TOPSECRET"), Not(""));  // the grep sees what capture stored

  // Without --yes purge only previews: it prints the counts, and the grep and row count below show
  // that nothing changed.
  auto preview = r.Run({"purge", ".env"});
  ASSERT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_THAT(preview.out, HasSubstr("Would purge from history:\n\n  Files:     2\n"));
  EXPECT_EQ(Occurrences(preview.out, "\n             .env\n"), 2u);  // once per stored version
  EXPECT_THAT(preview.out, HasSubstr("  Snapshots: 2 (payload will be updated)\n"));
  EXPECT_THAT(preview.out, HasSubstr("\nRun `zov purge .env --yes` to proceed.\nThis is irreversible.\n"));
  EXPECT_THAT(r.Grep("TOPSECRET"), Not(""));
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'File' AND payload LIKE '%\".env\"%'"), 2);

  // With --yes the rows are rewritten and the database is compacted; the warning says the file is
  // still on disk and would be captured again.
  auto purge = r.Run({"purge", ".env", "--yes"});
  ASSERT_EQ(purge.exit_code, 0) << purge.err;
  EXPECT_THAT(purge.out, HasSubstr("Purging from history:\n"));
  EXPECT_THAT(purge.out, HasSubstr("\nPurge complete."));
  EXPECT_THAT(purge.out, HasSubstr("ran VACUUM and checkpointed the write-ahead log (TRUNCATE)"));
  EXPECT_THAT(purge.out, HasSubstr("Not reached: copies already pushed to a remote, spawned workspace copies"));
  EXPECT_THAT(purge.out, HasSubstr("git history"));
  EXPECT_THAT(purge.out, HasSubstr("Note: Run `zov push --force` to propagate to remote.\n"));
  EXPECT_THAT(purge.err, HasSubstr("Warning: .env is still in the working tree; the next `zov capture` stores it"));

  // Database, log, objects and text index: nothing holds the secret.
  EXPECT_EQ(r.Grep("TOPSECRET"), "");
  // After the checkpoint in TRUNCATE mode the -wal file is either absent or empty.
  EXPECT_FALSE(fs::exists(r.DataDir() + "/db.sqlite-wal") && fs::file_size(r.DataDir() + "/db.sqlite-wal") > 0);
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'File' AND payload LIKE '%\".env\"%'"), 0);
  // Both versions of app.js remain, because only paths that match the pattern are removed.
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'File' AND payload LIKE '%app.js%'"), 2);
  // Both snapshots say what was purged from them, for readers and doctor.
  EXPECT_EQ(r.Count("SELECT count(*) FROM snapshot_meta WHERE meta_json LIKE '%\"purgedPaths\":[\".env\"]%'"), 2);

  // A second purge matches nothing; once .env is gone from disk, a capture on the rewritten
  // history still succeeds.
  EXPECT_EQ(r.Run({"purge", ".env"}).out, "No files matched. Nothing to purge.\n");
  fs::remove(r.path() + "/.env");
  auto after = r.Run({"capture"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
}

TEST(Purge, SecretsInIndexedSourceAndSymbolsGoToo) {
  Repo r;
  r.Write("src/creds.js", "export const KEY = \"TOPSECRET\";\nexport function login(k = \"TOPSECRET\") { return k }\n");
  r.Write("src/other.js", "export function other() { return 1 }\n");
  r.Capture();
  // Before the purge the string sits inside db.sqlite, in the text index and in symbol rows.
  ASSERT_THAT(r.Grep("TOPSECRET"), HasSubstr("db.sqlite"));  // text index and symbols
  // Deleting the file from the working tree before the purge is what keeps the warning about the
  // next capture from appearing.
  fs::remove(r.path() + "/src/creds.js");
  // Symbol count before the purge, compared below to show that the purged file's symbols are
  // removed.
  int64_t symbols = r.Count("SELECT count(*) FROM nodes WHERE kind = 'Symbol'");

  auto purge = r.Run({"purge", "src/creds.js", "--yes"});
  ASSERT_EQ(purge.exit_code, 0) << purge.err;
  EXPECT_THAT(purge.err, Not(HasSubstr("Warning")));  // nothing left on disk to capture again
  EXPECT_THAT(purge.out, HasSubstr("  Symbols:   "));
  EXPECT_THAT(purge.out, HasSubstr("Removed 1 text-index row(s)"));
  EXPECT_EQ(r.Grep("TOPSECRET"), "");
  EXPECT_LT(r.Count("SELECT count(*) FROM nodes WHERE kind = 'Symbol'"), symbols);
  // The text-index row of the untouched file survives.
  EXPECT_EQ(r.Count("SELECT count(*) FROM file_text WHERE path = 'src/other.js'"), 1);
}

TEST(Purge, GlobsAtAnyDepthAndTheHintNamesTheFirstPattern) {
  Repo r;
  r.Write("top.pem", "-----BEGIN KEY-----\na\n");
  r.Write("keys/a.pem", "-----BEGIN KEY-----\nb\n");
  r.Write("deep/x/y/b.pem", "-----BEGIN KEY-----\nc\n");
  r.Write("readme.md", "# readme\n");
  r.Capture();

  // With several patterns, the hint repeats only the first one.
  auto hint = r.Run({"purge", "readme.md", "nothing.txt"});
  EXPECT_THAT(hint.out, HasSubstr("\nRun `zov purge readme.md --yes` to proceed.\n"));

  // A pattern that matches nothing exits 0 even with --yes.
  auto none = r.Run({"purge", "*.key", "--yes"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "No files matched. Nothing to purge.\n");

  // The ** glob matches .pem files at the top level and at any depth, three in all, and leaves
  // readme.md alone.
  auto pem = r.Run({"purge", "**/*.pem", "--yes"});
  ASSERT_EQ(pem.exit_code, 0) << pem.err;
  EXPECT_THAT(pem.out, HasSubstr("  Files:     3\n"));
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'File' AND payload LIKE '%.pem%'"), 0);
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'File' AND payload LIKE '%readme.md%'"), 1);
  EXPECT_EQ(r.Grep("BEGIN KEY"), "");
}

// Three captures of a changing file; after the third, the first change set is no longer the target
// of cs.latest.
TEST(Prune, PreviewsUntilYesAndASecondRunFindsNothing) {
  Repo r;
  r.Write("a.js", "export function a() { return 1 }\n");
  r.Capture();
  r.Write("a.js", "export function a() { return 2 }\n");
  r.Capture();
  r.Write("a.js", "export function a() { return 3 }\n");
  r.Capture();
  // The first change set is no longer at cs.latest; nothing else names it.
  int64_t nodes = r.Count("SELECT count(*) FROM nodes");

  // Plain, --dry-run, and --dry-run together with --yes all only preview, so --dry-run wins over
  // --yes and the node count stays.
  for (std::vector<std::string> args : {std::vector<std::string>{"prune"}, {"prune", "--dry-run"},
                                        {"prune", "--yes", "--dry-run"}}) {
    auto preview = r.Run(args);
    ASSERT_EQ(preview.exit_code, 0) << preview.err;
    EXPECT_EQ(preview.out, "Would sweep:\n  ChangeSets: 1\n\nRun `zov prune --yes` to proceed.\n") << args.back();
    EXPECT_EQ(r.Count("SELECT count(*) FROM nodes"), nodes);
  }

  auto sweep = r.Run({"prune", "--yes"});
  ASSERT_EQ(sweep.exit_code, 0) << sweep.err;
  EXPECT_EQ(sweep.out, "Sweeping:\n  ChangeSets: 1\n\nPrune complete. Reclaimed 0.00 MiB.\n");
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'ChangeSet'"), 1);
  // All three snapshots stay because the time-stamped refs of each capture still name them.
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'Snapshot'"), 3);  // time-stamped refs keep them

  // A second sweep finds nothing unreachable.
  auto again = r.Run({"prune", "--yes"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "Nothing to prune. All content is reachable.\n");
}

TEST(Prune, RootsAgeAndAggressive) {
  Repo r;
  r.Write("keep.js", "export function keep() { return 0 }\n");
  r.Write("a.js", "export function first() { return 1 }\n");
  r.Capture();
  r.Write("a.js", "export function second() { return 2 }\n");
  r.Capture();
  r.Write("a.js", "export function third() { return 3 }\n");
  r.Capture();
  // logs.seq numbers snapshots in capture order starting at 1; the hex of a 32-byte id is 64
  // characters.
  auto snap = [&](int n) {  // the n-th snapshot captured, as lowercase hex
    return r.Query("SELECT lower(hex(n.id)) FROM logs l JOIN nodes n ON n.id = l.id WHERE l.kind = 'Snapshot' AND "
                   "l.seq = " + std::to_string(n));
  };
  std::string s1 = snap(1), s2 = snap(2), s3 = snap(3);
  ASSERT_EQ(s1.size(), 64u);
  ASSERT_EQ(s3, r.Query("SELECT lower(hex(target_id)) FROM refs WHERE name = 'snap.latest'"));

  // Only snap.latest names a snapshot now; a workspace names s1, a review reaches s2.
  r.Exec("DELETE FROM refs WHERE name <> 'snap.latest'");
  // A Workspace node whose payload names s1 as base and head snapshot makes s1 a root.
  r.Exec("INSERT INTO nodes VALUES (randomblob(32), 'Workspace', '{\"name\":\"w\",\"baseSnapshot\":\"" + s1 +
         "\",\"headSnapshot\":\"" + s1 + "\"}', " + std::to_string(NowMs()) + ")");
  // A Review node with a fixed id, and a REVIEWS edge from it to s2, keep s2 reachable.
  r.Exec("INSERT INTO nodes VALUES (x'" + std::string(64, 'a') + "', 'Review', '{\"title\":\"r\"}', " +
         std::to_string(NowMs()) + ")");
  r.Exec("INSERT INTO edges VALUES (x'" + std::string(64, 'a') + "', 'REVIEWS', x'" + s2 + "', NULL, 0)");
  auto kept = r.Run({"prune"});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  // With both roots present, no snapshot is swept.
  EXPECT_THAT(kept.out, Not(HasSubstr("Snapshots:")));  // change sets only

  // Without those roots s1 and s2 would go; --since 7 keeps them while young.
  r.Exec("DELETE FROM nodes WHERE kind IN ('Workspace', 'Review')");
  r.Exec("DELETE FROM edges WHERE type = 'REVIEWS'");
  // --since 7 keeps anything younger than seven days, and every snapshot was just made.
  EXPECT_EQ(r.Run({"prune", "--since", "7"}).out, "Nothing to prune. All content is reachable.\n");
  // Backdating s1 by ten days puts it outside the seven-day window while s2 stays inside it, so
  // exactly one snapshot is swept.
  r.Exec("UPDATE nodes SET created_at = created_at - 10 * " + std::to_string(kDayMs) + " WHERE id = x'" + s1 + "'");
  auto aged = r.Run({"prune", "--since", "7"});
  EXPECT_THAT(aged.out, HasSubstr("Would sweep:\n  Snapshots:  1\n"));

  // Without --since both s1 and s2 go, together with the a.js files and objects only they reached.
  auto plain = r.Run({"prune"});
  EXPECT_THAT(plain.out, HasSubstr("  Snapshots:  2\n"));
  EXPECT_THAT(plain.out, HasSubstr("  Files:      2\n"));  // first's and second's a.js; keep.js stays
  EXPECT_THAT(plain.out, HasSubstr("  Objects:    2 (~0.00 MiB)\n"));
  EXPECT_THAT(plain.out, Not(HasSubstr("Symbols:")));
  // Symbols are counted only when --aggressive is given.
  EXPECT_THAT(r.Run({"prune", "--aggressive"}).out, HasSubstr("  Symbols:    "));

  int64_t symbols = r.Count("SELECT count(*) FROM nodes WHERE kind = 'Symbol'");
  auto sweep = r.Run({"prune", "--yes"});
  ASSERT_EQ(sweep.exit_code, 0) << sweep.err;
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'Symbol'"), symbols);  // not without --aggressive
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'Snapshot'"), 1);
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE id = x'" + s3 + "'"), 1);  // the snap.latest target
  // A capture after the sweep sees no changes, so the latest snapshot and its files were left
  // whole.
  auto capture = r.Run({"capture"});
  EXPECT_EQ(capture.exit_code, 0) << capture.err;
  EXPECT_THAT(capture.out, HasSubstr("no changes"));  // the latest snapshot and its files are whole

  auto aggressive = r.Run({"prune", "--aggressive", "--yes"});
  ASSERT_EQ(aggressive.exit_code, 0) << aggressive.err;
  EXPECT_LT(r.Count("SELECT count(*) FROM nodes WHERE kind = 'Symbol'"), symbols);
}

TEST(Prune, RecordsAndStaleSessionRefs) {
  Repo r;
  r.Write("a.js", "export function a() { return 1 }\n");
  r.Capture();
  r.Write("a.js", "export function a() { return 2 }\n");
  r.Capture();
  std::string latest = "(SELECT target_id FROM refs WHERE name = 'snap.latest')";
  int64_t now = NowMs();
  // Dropping the time-stamped snap refs leaves the first snapshot unreachable.
  r.Exec("DELETE FROM refs WHERE name GLOB 'snap.2*'");  // the first snapshot becomes garbage
  // Two session refs to the latest snapshot, made 31 and 29 days ago; the sweep below removes only
  // the 31-day-old one.
  r.Exec("INSERT INTO refs(name, target_id, target_kind, created_at, updated_at) SELECT 'session.old.base', " +
         latest + ", 'Snapshot', " + std::to_string(now - 31 * kDayMs) + ", 0");
  r.Exec("INSERT INTO refs(name, target_id, target_kind, created_at, updated_at) SELECT 'session.new.base', " +
         latest + ", 'Snapshot', " + std::to_string(now - 29 * kDayMs) + ", 0");
  // Record nodes of these kinds, with no edges, survive even an aggressive sweep.
  for (const char* kind : {"Finding", "VornMemory", "AuthorshipLog", "Intent"}) {
    r.Exec(std::string("INSERT INTO nodes VALUES (randomblob(32), '") + kind + "', '{}', 0)");
  }
  int64_t records =
      r.Count("SELECT count(*) FROM nodes WHERE kind IN ('Finding', 'VornMemory', 'AuthorshipLog', 'Intent')");

  auto preview = r.Run({"prune", "--aggressive"});
  EXPECT_THAT(preview.out, HasSubstr("  Snapshots:  1\n"));
  // A preview leaves the session refs in place.
  EXPECT_EQ(r.Count("SELECT count(*) FROM refs WHERE name GLOB 'session.*'"), 2);  // not in a preview

  auto sweep = r.Run({"prune", "--aggressive", "--yes"});
  ASSERT_EQ(sweep.exit_code, 0) << sweep.err;
  EXPECT_THAT(sweep.out, HasSubstr("Pruned 1 stale session ref(s).\n"));
  EXPECT_EQ(r.Query("SELECT group_concat(name) FROM refs WHERE name GLOB 'session.*'"), "session.new.base");
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind IN ('Finding', 'VornMemory', 'AuthorshipLog', 'Intent')"),
            records);
}

TEST(PruneAndPurge, ChangeTheStoreOnlyUnderTheCaptureLock) {
  Repo r;
  r.Write(".env", "TOKEN=x\n");
  r.Write("a.js", "export function a() { return 1 }\n");
  r.Capture();
  r.Write("a.js", "export function a() { return 2 }\n");
  r.Capture();
  // Makes the first snapshot unreachable, so prune --yes has work to do.
  r.Exec("DELETE FROM refs WHERE name GLOB 'snap.2*'");
  int64_t nodes = r.Count("SELECT count(*) FROM nodes");
  {
    // While the lock is held, both commands with --yes exit 1 and change no rows; the previews
    // still run because they only read.
    HeldLock lock(r.DataDir());
    for (std::vector<std::string> args :
         {std::vector<std::string>{"prune", "--yes"}, {"purge", ".env", "--yes"}}) {
      auto held = r.Run(args);
      EXPECT_EQ(held.exit_code, 1) << args[0];
      EXPECT_THAT(held.err, HasSubstr("another zov capture is already running")) << args[0];
    }
    EXPECT_EQ(r.Count("SELECT count(*) FROM nodes"), nodes);
    EXPECT_THAT(r.Run({"prune"}).out, HasSubstr("Would sweep:"));  // previews only read
    EXPECT_THAT(r.Run({"purge", ".env"}).out, HasSubstr("Would purge from history:"));
  }
  auto sweep = r.Run({"prune", "--yes"});
  EXPECT_EQ(sweep.exit_code, 0) << sweep.err;
  EXPECT_LT(r.Count("SELECT count(*) FROM nodes"), nodes);
  // After the successful sweep, no capture.lock file is left behind.
  EXPECT_FALSE(fs::exists(r.DataDir() + "/capture.lock"));
}

}  // namespace

namespace {

// An open read transaction on another connection keeps its view from before the purge, so
// compacting the database fails.
TEST(Purge, AReaderThatKeepsOldPagesMakesItFailLoudly) {
  Repo r;
  r.Write(".env", "API_KEY=TOPSECRET\n");
  r.Capture();
  fs::remove(r.path() + "/.env");
  auto reader = r.DB();
  reader.Exec("BEGIN");
  auto st = reader.Prepare("SELECT count(*) FROM nodes");
  ASSERT_TRUE(st.Step());  // holds a read snapshot from before the purge

  // The graph rows are deleted and completion is printed, but the exit code is 1 because
  // compacting failed, and a warning says the bytes may remain.
  auto purge = r.Run({"purge", ".env", "--yes"});
  EXPECT_EQ(purge.exit_code, 1);
  EXPECT_THAT(purge.out, HasSubstr("Purge complete."));
  EXPECT_THAT(purge.err, HasSubstr("compacting the database: ")) << purge.err;
  EXPECT_THAT(purge.err, HasSubstr("the purged files are gone from the graph, but their bytes may remain"));
  EXPECT_EQ(r.Count("SELECT count(*) FROM nodes WHERE kind = 'File' AND payload LIKE '%\".env\"%'"), 0);
}

}  // namespace
