// zov import and the history import of zov init on real repositories with
// many commits: snapshots from git trees, their refs and pins, and a checkout
// that stays exactly as it was, also when the import is interrupted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/zov/zovtest.h"
#include "core/base/file.h"
#include "core/sqlite/sqlite.h"

namespace {

using namespace zovtest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Each History owns its own temporary directory; the repository lives in its "h" subdirectory, so
// other files of the run can sit beside it in the same temporary directory.
struct History {
  TempDir tmp;
  std::string dir = tmp.path() + "/h";

  // commits commits on main; the first adds `files` files, each later one
  // changes one of them. The working tree is then left dirty: a modified
  // tracked file and an untracked one.
  History(int commits, int files = 3) {
    fs::create_directories(dir);
    Git({"init", "-q", "-b", "main"});
    // Committed, so that init finds its module rules and writes nothing into the tree.
    Write("zov.modules.yaml", "modules: []\n");
    for (int f = 0; f < files; ++f)
      Write(F("src/f%d.go", f), F("package src\n\nfunc F%d() int { return %d }\n", f, f));
    Git({"add", "-A"});
    Git({"commit", "-q", "-m", "commit 1"});
    for (int c = 2; c <= commits; ++c) {
      // Commit c rewrites file c % files with the body returning c * 7. With three files, commit
      // 30 rewrites src/f0.go to return 210, which the import test later finds in HEAD's snapshot.
      Write(F("src/f%d.go", c % files), F("package src\n\nfunc F%d() int { return %d }\n", c % files, c * 7));
      Git({"commit", "-q", "-am", F("commit %d", c)});
    }
    // These two writes come after the last commit, so every State() comparison also covers an
    // uncommitted change and an untracked file.
    Write("src/f0.go", "package src\n\n// uncommitted\n");
    Write("scratch.txt", "not tracked\n");
  }
  // Formats up to two integers into a 256-byte buffer. snprintf cuts longer results short, so
  // patterns must stay small.
  static std::string F(const char* f, int a, int b = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
  }
  std::vector<std::string> Env() const { return ZovGitEnv(tmp); }
  zov::RunResult Zov(std::vector<std::string> args) const {
    args.insert(args.begin(), kZov);
    // Imports of 30 commits with large trees get up to 120 seconds, twice the default used for
    // init runs.
    return zov::Run({.argv = args, .dir = dir, .env = Env(), .timeout = std::chrono::seconds(120)});
  }
  std::string Git(std::vector<std::string> args) const {
    args.insert(args.begin(), "git");
    zov::RunResult r = zov::Run({.argv = args, .dir = dir, .env = Env()});
    // EXPECT rather than ASSERT: a failing git command marks the test failed but still returns
    // whatever it printed, so callers keep going.
    EXPECT_TRUE(r.Ok()) << r.err;
    return r.out;
  }
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((fs::path(dir) / name).parent_path());
    std::ofstream(fs::path(dir) / name) << text;
  }
  // Everything git can tell about the checkout: HEAD, branch, porcelain
  // status and the dirty file's bytes.
  std::string State() const {
    return Git({"rev-parse", "HEAD"}) + Git({"symbolic-ref", "HEAD"}) + Git({"status", "--porcelain"}) +
           zov::ReadFile(dir + "/src/f0.go");
  }
  std::vector<std::string> Column(const std::string& sql) const {
    // Opens the data directory's database inside .git, where init puts it when run in a git
    // repository.
    auto db = zov::core::sqlite::Database::Open(dir + "/.git/zov/db.sqlite");
    auto st = db.Prepare(sql);
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text(0));
    return out;
  }
};

TEST(Import, InitImportsThirtyCommitsWithoutTouchingTheCheckout) {
  History h(30);
  const std::string before = h.State();
  zov::RunResult r = h.Zov({"init", "--yes", "--no-remote"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Importing git history"));
  EXPECT_EQ(h.State(), before);

  std::vector<std::string> commits;
  std::string revs = h.Git({"rev-list", "--reverse", "HEAD"});
  // rev-list prints one 40-character hash plus a line feed per commit, hence the stride of 41;
  // --reverse puts the oldest first.
  for (size_t at = 0; at + 40 <= revs.size(); at += 41) commits.push_back(revs.substr(at, 40));
  ASSERT_EQ(commits.size(), 30u);
  auto refs = h.Column("SELECT name || ' ' || meta FROM refs WHERE name GLOB 'git.*' ORDER BY name");
  ASSERT_EQ(refs.size(), 30u);
  for (const std::string& sha : commits) {
    SCOPED_TRACE(sha);
    auto row = h.Column(
        "SELECT json_extract(r.meta, '$.source') || ' ' || json_extract(r.meta, '$.git_commit') || ' ' || "
        "json_extract(n.payload, '$.sourceType') || ' ' || json_extract(n.payload, '$.sourceRef') "
        "FROM refs r JOIN nodes n ON n.id = r.target_id WHERE r.name = 'git." + sha.substr(0, 12) + "'");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], "git_import " + sha + " git " + sha);
  }
  // The newest commit's snapshot holds HEAD's tree (the committed f0.go, not the dirty one).
  auto f0 = h.Column("SELECT json_extract(f.payload, '$.digest') FROM refs r JOIN edges e ON e.src = r.target_id "
                     "AND e.type = 'HAS_FILE' JOIN nodes f ON f.id = e.dst WHERE r.name = 'git." +
                     commits.back().substr(0, 12) + "' AND json_extract(f.payload, '$.path') = 'src/f0.go'");
  ASSERT_EQ(f0.size(), 1u);
  // The blob is stored under objects/ with its digest as the file name. "return 210" comes from
  // commit 30 rewriting f0 with 30 * 7.
  EXPECT_THAT(zov::ReadFile(h.dir + "/.git/zov/objects/" + f0[0]), HasSubstr("return 210"));
  // The first capture moved snap.latest on and kept the imported head reachable.
  EXPECT_EQ(h.Column("SELECT json_extract(n.payload, '$.sourceType') FROM refs r JOIN nodes n ON n.id = r.target_id "
                     "WHERE r.name = 'snap.latest'"),
            std::vector<std::string>{"directory"});

  // graph-refs.json pins the branch head and one entry per imported commit: 30 here.
  auto pins = nlohmann::json::parse(zov::ReadFile(h.dir + "/.git/zov/graph-refs.json"));
  EXPECT_EQ(pins["version"], 1);
  EXPECT_EQ(pins["refs"]["refs/heads/main"], commits.back());
  EXPECT_EQ(pins["commits"].size(), 30u);
  EXPECT_EQ(zov::ReadFile(h.dir + "/.git/zov/message"), "commit 30");
}

TEST(Import, LimitsAndErrors) {
  History h(30);
  // --no-history skips the import at init, so the later import runs start from zero git.* refs.
  ASSERT_EQ(h.Zov({"init", "--yes", "--no-remote", "--no-history"}).exit_code, 0);
  EXPECT_TRUE(h.Column("SELECT name FROM refs WHERE name GLOB 'git.*'").empty());

  zov::RunResult five = h.Zov({"import", "--max", "5"});
  ASSERT_EQ(five.exit_code, 0) << five.err;
  EXPECT_THAT(five.out, HasSubstr("  Repository has 30 commits. Importing last 5.\n"));
  EXPECT_THAT(five.out, HasSubstr("  ✓ Imported 5 commits as snapshots\n"));
  // Progress goes to stderr as "[i/n]" followed by the commit subject. With --max 5 the fifth and
  // last step is commit 30.
  EXPECT_THAT(five.err, HasSubstr("[5/5] commit 30 "));
  EXPECT_EQ(h.Column("SELECT name FROM refs WHERE name GLOB 'git.*'").size(), 5u);
  // The capture's snap.latest stays reachable under a time-stamped ref.
  EXPECT_EQ(h.Column("SELECT name FROM refs WHERE name GLOB 'snap.2*'").size(), 1u);

  // --all wins over --max 2: all 30 commits end up as refs, the 5 from before included.
  zov::RunResult all = h.Zov({"import", "--all", "--max", "2"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("  Importing 30 commits...\n"));
  EXPECT_EQ(h.Column("SELECT name FROM refs WHERE name GLOB 'git.*'").size(), 30u);

  zov::RunResult negative = h.Zov({"import", "--max", "-1"});
  EXPECT_EQ(negative.exit_code, 1);
  EXPECT_THAT(negative.err, HasSubstr("--max must be 0 or more"));

  TempDir plain;
  // A fresh temporary directory without git, run with the base environment only, to reach the
  // repository check.
  zov::RunResult outside = zov::Run({.argv = {kZov, "import"}, .dir = plain.path(), .env = BaseEnv(plain)});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_THAT(outside.err, HasSubstr("not a git repository"));
}

TEST(Import, InterruptedImportLeavesTheCheckoutAndResumes) {
  // Each of the 30 commits carries 200 files, so every step takes long enough for the interrupt to
  // land mid-import.
  History h(30, 200);  // trees big enough that the import is still running when interrupted
  ASSERT_EQ(h.Zov({"init", "--yes", "--no-remote", "--no-history"}).exit_code, 0);
  const std::string before = h.State();

  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err_pipe[1], 2);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::close(err_pipe[0]);
    if (::chdir(h.dir.c_str()) != 0) _exit(127);
    for (const std::string& e : h.Env()) {
      auto eq = e.find('=');
      // Entries without '=' unset the variable; the others are set with overwrite.
      if (eq == std::string::npos) ::unsetenv(e.c_str());
      else ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    ::execl(kZov.c_str(), kZov.c_str(), "import", static_cast<char*>(nullptr));
    // Reached only if execl fails; 127 marks that the program could not be run.
    _exit(127);
  }
  ::close(err_pipe[1]);
  std::string err;
  char buf[4096];
  bool interrupted = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{err_pipe[0], POLLIN, 0};
    // Polls in one-second slices so the 120-second deadline is checked even while zov prints
    // nothing.
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
    // Once the third step's progress line is seen, SIGINT is sent. The test then expects at least
    // two commits already stored and fewer than all 30.
    if (err.find("[3/30]") != std::string::npos) {
      ::kill(child, SIGINT);
      interrupted = true;
      break;
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(err_pipe[0]);
  ASSERT_TRUE(interrupted) << err;
  // The child must have died from SIGINT itself. A normal exit means the import finished before
  // the signal arrived.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "import finished before the interrupt";

  EXPECT_EQ(h.State(), before);
  size_t partial = h.Column("SELECT name FROM refs WHERE name GLOB 'git.*'").size();
  EXPECT_GE(partial, 2u);
  EXPECT_LT(partial, 30u);

  // A plain import afterwards completes the set to 30 refs, and the checkout is still unchanged.
  zov::RunResult again = h.Zov({"import"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(h.Column("SELECT name FROM refs WHERE name GLOB 'git.*'").size(), 30u);
  EXPECT_EQ(h.State(), before);
}

}  // namespace
