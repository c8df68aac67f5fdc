// zov capture, snap, snapshot create and changeset create on real git
// repositories made in temporary directories.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/zov/zovtest.h"
#include "core/base/file.h"
#include "core/base/trim.h"
#include "core/sqlite/sqlite.h"

namespace {

using namespace zovtest;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
namespace fs = std::filesystem;

// One column of the first row of a query on the project's database.
std::string Query(const TempDir& d, const std::string& sql) {
  // Opens the store that captures write under .git/zov; when the query gives no row the result is
  // the empty string.
  auto db = zov::core::sqlite::Database::Open(d.path() + "/.git/zov/db.sqlite");
  auto st = db.Prepare(sql);
  return st.Step() ? st.Text(0) : "";
}

// A repository on branch main with one commit of four files (.gitignore, a.go, web/b.js,
// conf.yaml), which is the "4 files" the first capture reports.
struct Repo : TempDir {
  Repo() {
    Git(*this, {"init", "-q", "-b", "main"});
    Write(".gitignore", "home-zov/\n");  // the private user directory of the runs
    Write("a.go", "package a\n\nfunc F() int { return 1 }\n");
    Write("web/b.js", "export function f(x) { if (x > 1) return 2 }\n");
    Write("conf.yaml", "name: one\nport: 80\n");
    Commit(*this, "first");
  }
  // Runs zov in the repo with GitEnv's variables followed by any extra ones given.
  zov::RunResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    auto e = GitEnv(*this);
    e.insert(e.end(), env.begin(), env.end());
    return Zov(*this, std::move(args), e);
  }
};

// Captures a fresh repo, the same tree again, then a changed tree, checking the output, the lock
// file and what lands in the store.
TEST(Capture, FirstAgainAndChanged) {
  Repo r;
  auto first = r.Run({"capture"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.out, MatchesRegex("Captured [0-9a-f]{12} \\(4 files\\)\n"));
  EXPECT_TRUE(fs::exists(r.path() + "/.git/zov/db.sqlite"));
  // The lock file is gone once a capture finishes.
  EXPECT_FALSE(fs::exists(r.path() + "/.git/zov/capture.lock"));

  auto again = r.Run({"capture"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.out, MatchesRegex("Captured [0-9a-f]{12} \\(4 files, no changes\\)\n"));
  // The first 21 characters are "Captured " (9) plus the 12-hex id, so an unchanged tree keeps the
  // same snapshot id.
  EXPECT_EQ(again.out.substr(0, 21), first.out.substr(0, 21));
  EXPECT_THAT(again.err, Not(HasSubstr("Analyzing")));  // unchanged and analysed: skipped
  // The unchanged run adds no second snap.2* ref and no ChangeSet node.
  EXPECT_EQ(Query(r, "SELECT count(*) FROM refs WHERE name GLOB 'snap.2*'"), "1");
  EXPECT_EQ(Query(r, "SELECT count(*) FROM nodes WHERE kind = 'ChangeSet'"), "0");

  // One edited and one new file give 5 files and 2 modified, and this time one ChangeSet node
  // exists.
  r.Write("web/b.js", "export function f(x) { if (x > 5) return 2 }\n");
  r.Write("new.py", "x = 1\n");
  auto changed = r.Run({"capture", "-m", "msg"});
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_THAT(changed.out, MatchesRegex("Captured [0-9a-f]{12} \\(5 files, 2 modified\\)\n"));
  // The -m text is stored in .git/zov/message and in the zov.message meta key.
  EXPECT_EQ(*zov::ReadFileIfExists(r.path() + "/.git/zov/message"), "msg");
  std::string meta = Query(r, "SELECT meta FROM refs WHERE name = 'snap.latest'");
  EXPECT_THAT(meta, HasSubstr("\"git.sha\""));
  EXPECT_THAT(meta, HasSubstr("\"changes.summary\":\"1 structural, 1 behavioral\""));
  EXPECT_THAT(meta, HasSubstr("\"zov.message\":\"msg\""));
  EXPECT_EQ(Query(r, "SELECT count(*) FROM nodes WHERE kind = 'ChangeSet'"), "1");
}

// The zeroed buffer and a size of one less leave a terminating zero even if the name is truncated.
std::string HostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// The git values of the ref meta as one git run per value gives them: the
// short id first, the rest only when it succeeds.
std::map<std::string, std::string> GitMetaOneRunEach(const Repo& r) {
  // Runs one git command in the repo; a failing run gives nullopt, a passing one its trimmed
  // stdout.
  auto git = [&](std::vector<std::string> args) -> std::optional<std::string> {
    args.insert(args.begin(), "git");
    zov::RunResult run = zov::Run({.argv = args, .dir = r.path(), .env = GitEnv(r)});
    if (!run.Ok()) return std::nullopt;
    return std::string(zov::TrimSpace(run.out));
  };
  std::map<std::string, std::string> meta;
  auto sha = git({"rev-parse", "--short", "HEAD"});
  // Without a short id, as with no commit or no git, the map stays empty and no other git value is
  // asked for.
  if (!sha) return meta;
  meta["git.sha"] = *sha;
  if (auto v = git({"log", "-1", "--format=%s"})) meta["git.message"] = *v;
  if (auto v = git({"log", "-1", "--format=%an <%ae>"})) meta["git.author"] = *v;
  if (auto v = git({"rev-parse", "--abbrev-ref", "HEAD"})) meta["git.branch"] = *v;
  return meta;
}

// Each case prepares a fresh repo, captures with a fixed USER, and compares the git.* keys and
// zov.author of snap.latest's meta with what GitMetaOneRunEach reads from git.
TEST(Capture, RefMetaFromGit) {
  // The author expected when no git user.name applies: the USER value, "@", and the host name.
  const std::string user_at_host = "ann@" + HostName();
  struct Case {
    const char* why;
    std::function<void(Repo&)> setup;
    std::string author;  // zov.author
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"branch, user name and email",
       [](Repo& r) {
         Git(r, {"config", "user.name", "Ann Lee"});
         Git(r, {"config", "user.email", "ann@example.com"});
       },
       "Ann Lee <ann@example.com>"},
      {"a tag named like the branch", [](Repo& r) { Git(r, {"tag", "main"}); }, user_at_host},
      {"detached HEAD, no email",
       [](Repo& r) {
         Git(r, {"config", "user.name", "Ann Lee"});
         Git(r, {"checkout", "-q", "--detach"});
       },
       "Ann Lee"},
      {"unusual subject and author, last user.name wins",
       [](Repo& r) {
         // A user.name in a .gitconfig in the repo (HOME for the commit run) and a padded local
         // one; the expected zov.author is the trimmed local value, not the commit's author.
         r.Write(".gitconfig", "[user]\n\tname = Global\n");
         Git(r, {"config", "user.name", "  Local  "});
         r.Write("a.go", "package a\n");
         Git(r, {"add", "-A"});
         // The commit is made by hand so its subject holds format placeholders, tabs, quotes and
         // escaped bytes, its author name holds %an and its author email is empty.
         zov::RunResult c = zov::Run(
             {.argv = {"git", "-c", "user.name=x", "commit", "-q", "--cleanup=verbatim", "-m",
                       "  %h\t<b>&\xe2\x80\x83 \"quoted\" \xc3\xbc" "ber %x00  \n\nbody\n"},
              .dir = r.path(),
              .env = {"GIT_AUTHOR_NAME=\xc3\x9c %an", "GIT_AUTHOR_EMAIL=", "GIT_COMMITTER_NAME=t",
                      "GIT_COMMITTER_EMAIL=t@example.com", "GIT_CONFIG_NOSYSTEM=1", "HOME=" + r.path()}});
         ASSERT_TRUE(c.Ok()) << c.err;
       },
       "Local"},
      {"signed commit under log.showSignature",
       [](Repo& r) {
         // An SSH-signed commit with log.showSignature on, so any signature output git log adds is
         // covered by the comparison.
         const std::string key = r.path() + "/.git/signing-key";
         ASSERT_TRUE(zov::Run({.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}}).Ok());
         zov::WriteFileAtomic(r.path() + "/.git/allowed", "t@example.com " + zov::ReadFile(key + ".pub"));
         for (std::vector<std::string> kv : {std::vector<std::string>{"gpg.format", "ssh"}, {"user.signingkey", key},
                                             {"gpg.ssh.allowedSignersFile", r.path() + "/.git/allowed"},
                                             {"log.showSignature", "true"}})
           Git(r, {"config", kv[0], kv[1]});
         Git(r, {"commit", "-q", "-S", "--allow-empty", "-m", "signed"});
       },
       user_at_host},
      {"no commit yet", [](Repo& r) { Git(r, {"checkout", "-q", "--orphan", "fresh"}); }, user_at_host},
      {"no git at all", [](Repo&) {}, user_at_host, {"PATH=/nonexistent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The signing case is skipped where ssh-keygen is missing from /usr/bin.
    if (std::string_view(c.why).starts_with("signed") && ::access("/usr/bin/ssh-keygen", X_OK) != 0) continue;
    Repo r;
    c.setup(r);
    std::vector<std::string> env = {"USER=ann"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    auto run = r.Run({"capture"}, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    nlohmann::json meta = nlohmann::json::parse(Query(r, "SELECT meta FROM refs WHERE name = 'snap.latest'"));
    // A case that sets its own env (PATH without git) expects no git.* key, only zov.author.
    std::map<std::string, std::string> want =
        c.env.empty() ? GitMetaOneRunEach(r) : std::map<std::string, std::string>{};
    want["zov.author"] = c.author;
    std::map<std::string, std::string> got;
    // Only git.* keys and zov.author are compared; other meta keys are ignored.
    for (auto it = meta.begin(); it != meta.end(); ++it)
      if (it.key().starts_with("git.") || it.key() == "zov.author") got[it.key()] = it.value().get<std::string>();
    EXPECT_EQ(got, want);
  }
}

// A lock held by this process blocks a capture; once released, the same file with a live pid, and
// then a file of garbage, are treated as stale.
TEST(Capture, LockHeldStaleAndGarbage) {
  Repo r;
  fs::create_directories(r.path() + "/.git/zov");
  std::string lock = r.path() + "/.git/zov/capture.lock";
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string pid = std::to_string(::getpid());
  // The file names a live process and is flocked, so the capture sees a held lock.
  ASSERT_EQ(::write(fd, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto held = r.Run({"capture"});
  EXPECT_EQ(held.exit_code, 1);
  EXPECT_THAT(held.err, HasSubstr("another zov capture is already running (pid " + pid + ")."));
  EXPECT_TRUE(fs::exists(lock));
  ::close(fd);  // the pid is still alive, but nobody holds the lock: stale

  // The stale run succeeds and removes the file.
  auto stale = r.Run({"capture"});
  EXPECT_EQ(stale.exit_code, 0) << stale.err;
  EXPECT_FALSE(fs::exists(lock));
  r.Write(".git/zov/capture.lock", "not a pid");
  EXPECT_EQ(r.Run({"capture"}).exit_code, 0);
}

// Kills a capture at four delays and checks after each that the database passes integrity_check
// and every File node's digest has an object file; a later capture must then yield the same id as
// a clean repo with the same tree.
TEST(Capture, KilledMidwayLeavesAConsistentStore) {
  Repo r;
  // 400 extra files make the capture long enough for the kills to land at different stages.
  for (int i = 0; i < 400; ++i)
    r.Write("gen/f" + std::to_string(i) + ".js",
            "export function g" + std::to_string(i) + "(a) { return a + " + std::to_string(i) + " }\n");
  for (int delay_ms : {30, 150, 400, 900}) {
    pid_t child = ::fork();
    // In the child, run the zov binary in the repo; exit code 127 marks a failed chdir or exec.
    if (child == 0) {
      if (::chdir(r.path().c_str()) != 0) _exit(127);
      ::execl(kZov.c_str(), kZov.c_str(), "capture", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::usleep(delay_ms * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Killed before the database existed: nothing to check.
    if (!fs::exists(r.path() + "/.git/zov/db.sqlite")) continue;
    EXPECT_EQ(Query(r, "PRAGMA integrity_check"), "ok");
    auto db = zov::core::sqlite::Database::Open(r.path() + "/.git/zov/db.sqlite");
    // Killed while the store was being created: no schema yet, nothing to check.
    if (!db.Prepare("SELECT 1 FROM sqlite_master WHERE name = 'nodes'").Step()) continue;
    auto files = db.Prepare("SELECT json_extract(payload, '$.digest') FROM nodes WHERE kind = 'File'");
    while (files.Step())
      EXPECT_TRUE(fs::exists(r.path() + "/.git/zov/objects/" + files.Text(0))) << files.Text(0);
  }
  auto rerun = r.Run({"capture"});
  ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
  // A clean capture of the same tree elsewhere names the same snapshot.
  Repo clean;
  // A fresh Repo has no gen directory; the 400 files are then written exactly as above.
  fs::remove_all(clean.path() + "/gen");
  for (int i = 0; i < 400; ++i)
    clean.Write("gen/f" + std::to_string(i) + ".js",
                "export function g" + std::to_string(i) + "(a) { return a + " + std::to_string(i) + " }\n");
  auto fresh = clean.Run({"capture"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(rerun.out.substr(0, 21), fresh.out.substr(0, 21));
}

// snapshot create rejects positional arguments and a missing source, printing a box on stdout and
// a plain error on stderr; changeset create rejects one snapshot ID and a lone --git-head.
TEST(SnapshotCommands, BoxesAndArgumentRules) {
  Repo r;
  fs::create_directories(r.path() + "/.git/zov");
  auto pos = r.Run({"snapshot", "create", "src"});
  EXPECT_EQ(pos.exit_code, 1);
  EXPECT_THAT(pos.out, HasSubstr("found 0 modules\n\n╭─ Positional arguments not allowed"));
  // The box suggests `zov snap src` as the replacement.
  EXPECT_THAT(pos.out, HasSubstr("│    zov snap src\n"));
  EXPECT_THAT(pos.err, HasSubstr("positional arguments not allowed: use --git or --dir"));
  auto none = r.Run({"snapshot", "create"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.out, HasSubstr("╭─ No snapshot source specified"));
  EXPECT_THAT(none.err, HasSubstr("snapshot source required: use --git <ref> or --dir <path>"));
  auto one = r.Run({"changeset", "create", "snap.main"});
  EXPECT_THAT(one.err, HasSubstr("either provide two snapshot IDs or use --git-base and --git-head"));
  auto half = r.Run({"changeset", "create", "--git-head", "HEAD"});
  EXPECT_THAT(half.err, HasSubstr("both --git-base and --git-head are required when using git refs"));
}

// A second commit edits conf.yaml and adds added.txt, so the git snapshot has 5 files and the
// changeset from HEAD~1 to HEAD has 2 changed files, one of them a YAML value change.
TEST(SnapshotCommands, GitSnapshotSnapAndChangeset) {
  Repo r;
  r.Write("conf.yaml", "name: two\nport: 80\n");
  r.Write("added.txt", "new\n");
  Commit(r, "second");
  fs::create_directories(r.path() + "/.git/zov");
  auto git = r.Run({"snapshot", "create", "--git", "HEAD", "-m", "described"});
  ASSERT_EQ(git.exit_code, 0) << git.err;
  EXPECT_THAT(git.out, HasSubstr("Opening git ref: HEAD\n"));
  EXPECT_THAT(git.out, MatchesRegex("(.|\n)*Created snapshot: [0-9a-f]{64}\nSource: [0-9a-f]{40} \\(git\\)\nFiles: 5\n"));
  EXPECT_THAT(Query(r, "SELECT meta FROM refs WHERE name = 'snap.latest'"), HasSubstr("\"zov.message\":\"described\""));

  // snap snapshots the working directory and reports it as a (directory) source.
  auto snap = r.Run({"snap"});
  ASSERT_EQ(snap.exit_code, 0) << snap.err;
  EXPECT_THAT(snap.out, HasSubstr("(directory)\nFiles: 5\n"));

  auto cs = r.Run({"changeset", "create", "--git-base", "HEAD~1", "--git-head", "HEAD"});
  ASSERT_EQ(cs.exit_code, 0) << cs.err;
  EXPECT_THAT(cs.out, MatchesRegex("(.|\n)*Created changeset: [0-9a-f]{64}\nChanged files: 2\nChange types detected: 2\n"
                                   "Affected modules: \\[\\]\n"));
  EXPECT_EQ(Query(r, "SELECT count(*) FROM nodes WHERE kind = 'ChangeType' AND payload LIKE '%YAML_VALUE_CHANGED%'"),
            "1");
}

// Outside git, with only a .zov directory, snap still works on the one file.
TEST(SnapshotCommands, SnapWithoutGit) {
  TempDir d;
  d.Write("x.py", "def f():\n    return 1\n");
  fs::create_directories(d.path() + "/.zov");
  auto snap = Zov(d, {"snap"});
  EXPECT_EQ(snap.exit_code, 0) << snap.err;
  EXPECT_THAT(snap.out, HasSubstr("Files: 1\n"));
}

}  // namespace
