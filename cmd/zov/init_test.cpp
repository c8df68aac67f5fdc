// zov init on real git repositories and plain directories made in temporary
// directories: the local steps, the files they write and what a second run
// leaves alone.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/zov/zovtest.h"
#include "core/base/file.h"
#include "core/sqlite/sqlite.h"

namespace {

using namespace zovtest;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The exact modules file init writes when none exists: 379 bytes, as the first test checks.
const std::string kModules =
    "# Zov module definitions\n"
    "# This file maps file paths to logical modules for better intent generation.\n"
    "# Commit this file to version control to share with your team.\n"
    "#\n"
    "# Example:\n"
    "#   modules:\n"
    "#     - name: Auth\n"
    "#       paths:\n"
    "#         - src/auth/**\n"
    "#         - lib/session.js\n"
    "#     - name: API\n"
    "#       paths:\n"
    "#         - src/routes/**\n"
    "#         - src/controllers/**\n"
    "\n"
    "modules: []\n";

// A project directory below the temporary directory, so that the private
// user directory of the runs (home-zov) stays outside it.
struct Project {
  TempDir tmp;
  std::string dir = tmp.path() + "/n";
  // A fixed git identity prepended to every Zov and Git run. A test can replace it to run without
  // a set identity.
  std::vector<std::string> identity = {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.com",
                                       "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@example.com"};

  Project() { fs::create_directories(dir); }

  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = BaseEnv(tmp);
    // Keeps the machine's system git configuration out of the runs.
    env.push_back("GIT_CONFIG_NOSYSTEM=1");
    // Puts the build's cmd/zov directory ahead of the inherited PATH for every command the test
    // starts.
    env.push_back("PATH=" ZOV_BINARY_DIR "/cmd/zov:" + std::string(std::getenv("PATH")));
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  zov::RunResult Zov(std::vector<std::string> args, std::vector<std::string> extra = {}) const {
    args.insert(args.begin(), kZov);
    auto env = identity;
    env.insert(env.end(), extra.begin(), extra.end());
    return zov::Run({.argv = args, .dir = dir, .env = Env(env), .timeout = std::chrono::seconds(60)});
  }
  zov::RunResult Git(std::vector<std::string> args, std::vector<std::string> extra = {}) const {
    args.insert(args.begin(), "git");
    auto env = identity;
    env.insert(env.end(), extra.begin(), extra.end());
    return zov::Run({.argv = args, .dir = dir, .env = Env(env), .timeout = std::chrono::seconds(60)});
  }
  std::string GitOut(std::vector<std::string> args) const {
    zov::RunResult r = Git(std::move(args));
    EXPECT_TRUE(r.Ok()) << r.err;
    return r.out;
  }
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((fs::path(dir) / name).parent_path());
    std::ofstream(fs::path(dir) / name) << text;
  }
  std::string Read(const std::string& name) const { return zov::ReadFile(dir + "/" + name); }
  // symlink_status does not follow links, so a symlink counts as present even when its target is
  // missing.
  bool Has(const std::string& name) const { return fs::exists(fs::symlink_status(fs::path(dir) / name)); }
  std::string Query(const std::string& db, const std::string& sql) const {
    auto conn = zov::core::sqlite::Database::Open(dir + "/" + db);
    auto st = conn.Prepare(sql);
    // Returns the first column of the first row, or an empty string when the query yields no rows.
    return st.Step() ? st.Text(0) : "";
  }
};

// Every file under dir with its bytes and mode: what "changes nothing" compares.
std::map<std::string, std::string> Fingerprint(const std::string& dir) {
  std::map<std::string, std::string> out;
  // Only regular files are recorded. Each key is the full path, and each value is the st_mode
  // number, a colon and the file's bytes, so a change of content or mode shows up.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    struct stat st;
    ::stat(e.path().c_str(), &st);
    out[e.path().string()] = std::to_string(st.st_mode) + ":" + zov::ReadFile(e.path().string());
  }
  return out;
}

TEST(Init, FreshRepositoryThenSecondRunThenCommit) {
  Project p;
  ASSERT_TRUE(p.Git({"init", "-q", "-b", "main"}).Ok());
  p.Write("a.go", "package a\nfunc F(){}\n");

  zov::RunResult r = p.Zov({"init", "--yes", "--no-remote"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Zov initialized"));
  EXPECT_THAT(r.out, HasSubstr("Created an initial git commit"));
  // --no-remote ends before the sign-in, so no "Not connected" line appears.
  EXPECT_THAT(r.err, Not(HasSubstr("Not connected")));  // --no-remote ends before the sign-in

  EXPECT_EQ(p.GitOut({"log", "--format=%s"}), "Initial commit (zov init)\n");
  EXPECT_EQ(p.GitOut({"ls-tree", "--name-only", "HEAD"}), "a.go\n");
  EXPECT_TRUE(p.Has(".git/zov/db.sqlite"));
  EXPECT_TRUE(p.Has(".git/zov/objects"));
  // There is no .gitignore because the data directory is inside .git.
  EXPECT_FALSE(p.Has(".gitignore"));  // the data directory is inside .git
  EXPECT_EQ(p.Read("zov.modules.yaml"), kModules);
  EXPECT_EQ(p.Read("zov.modules.yaml").size(), 379u);
  EXPECT_THAT(p.Read(".git/zov/AGENTS.md"), HasSubstr("# Zov - AI Agent Guide"));
  for (const char* hook : {"pre-commit", "pre-push", "post-commit", "post-merge", "post-checkout", "post-rewrite"}) {
    std::string path = p.dir + "/.git/hooks/" + hook;
    ASSERT_TRUE(fs::exists(path)) << hook;
    EXPECT_THAT(zov::ReadFile(path), HasSubstr("# zov-managed-hook v8\n")) << hook;
    // Masking with perms::all drops the file-type bits, leaving just rwxr-xr-x to compare.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, static_cast<fs::perms>(0755)) << hook;
  }
  // The history import made the baseline commit's snapshot, the capture the working tree's.
  std::string head = p.GitOut({"rev-parse", "HEAD"}).substr(0, 12);
  // The ref of the baseline commit uses the same 12-character prefix as imported commits.
  EXPECT_EQ(p.Query(".git/zov/db.sqlite", "SELECT count(*) FROM refs WHERE name = 'git." + head + "'"), "1");
  EXPECT_EQ(p.Query(".git/zov/db.sqlite",
                    "SELECT json_extract(payload, '$.sourceType') FROM nodes WHERE id = "
                    "(SELECT target_id FROM refs WHERE name = 'snap.latest')"),
            "directory");

  // The fingerprint covers the whole project, .git included, so the second init must write no byte
  // and change no mode anywhere.
  auto before = Fingerprint(p.dir);
  zov::RunResult again = p.Zov({"init", "--yes", "--no-remote"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.err, HasSubstr("zov is already initialized in this directory (.git/zov)."));
  EXPECT_EQ(Fingerprint(p.dir), before);

  // The pre-commit hook captures the tree that is being committed.
  p.Write("b.go", "package a\nfunc G(){}\n");
  // This commit goes through the installed pre-commit hook. Afterwards snap.latest must list b.go,
  // which existed only in the index being committed.
  ASSERT_TRUE(p.Git({"add", "b.go"}).Ok());
  zov::RunResult commit = p.Git({"commit", "-q", "-m", "second"});
  ASSERT_TRUE(commit.Ok()) << commit.err;
  EXPECT_THAT(p.Query(".git/zov/db.sqlite",
                      "SELECT payload FROM nodes WHERE id = (SELECT target_id FROM refs WHERE name = 'snap.latest')"),
              HasSubstr("\"b.go\""));
}

TEST(Init, ContainerIsRefusedUnlessForced) {
  Project p;
  // zov.projects.yaml in the directory makes init stop with exit code 1. It creates neither .zov
  // nor the modules file, until --force is given.
  p.Write("zov.projects.yaml", "projects: []\n");
  zov::RunResult r = p.Zov({"init", "--yes", "--no-remote"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("refusing to init: " + p.dir + "/zov.projects.yaml already exists here."));
  EXPECT_THAT(r.err, HasSubstr("Error: refusing to init: zov.projects.yaml exists at cwd\n"));
  EXPECT_FALSE(p.Has(".zov"));
  EXPECT_FALSE(p.Has("zov.modules.yaml"));

  zov::RunResult forced = p.Zov({"init", "--yes", "--no-remote", "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  // Without a .git directory the data directory is .zov at the project top.
  EXPECT_TRUE(p.Has(".zov/db.sqlite"));
}

TEST(Init, PlainDirectoryGetsGitignoreLineOnceAndACapture) {
  Project p;
  p.Write(".gitignore", "node_modules/");  // no final line feed
  p.Write("x.py", "def f():\n    return 1\n");
  zov::RunResult r = p.Zov({"init", "--yes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without --no-remote the run reaches the sign-in, which is not connected.
  EXPECT_THAT(r.err, HasSubstr("  Not connected to Zovlab — skipping (run zov auth login to connect).\n"));
  EXPECT_THAT(r.err, HasSubstr("Zov initialized"));
  // The line feed missing at the end of the old .gitignore is added before ".zov". A second,
  // forced run leaves the file unchanged, so the line is never doubled.
  EXPECT_EQ(p.Read(".gitignore"), "node_modules/\n.zov\n");
  EXPECT_FALSE(p.Has(".git"));
  EXPECT_FALSE(p.Has(".zov/../.git/hooks"));
  EXPECT_EQ(p.Query(".zov/db.sqlite", "SELECT count(*) FROM refs WHERE name = 'snap.latest'"), "1");
  // A plain directory still gets the full schema, including the authorship_ranges table.
  EXPECT_EQ(p.Query(".zov/db.sqlite", "SELECT count(*) FROM sqlite_master WHERE name = 'authorship_ranges'"), "1");

  ASSERT_EQ(p.Zov({"init", "--yes", "--no-remote", "--force"}).exit_code, 0);
  EXPECT_EQ(p.Read(".gitignore"), "node_modules/\n.zov\n");
}

TEST(Init, BaselineCommitCases) {
  struct Case {
    const char* name;
    bool commit_first;
    std::vector<std::string> flags;
    // Variable names given without '=' stand in place of the identity; the case names call this
    // having no identity.
    std::vector<std::string> env;  // replaces the test identity
    std::string want_log;          // subjects, newest first
    std::string want_author;       // of HEAD, when a commit is expected
  };
  // With no identity the author becomes Zov <zov@localhost>. A set GIT_AUTHOR_NAME=Ann keeps its
  // name but still gets the local address.
  const std::vector<Case> cases = {
      {"existing commit: none made", true, {}, {}, "first\n", ""},
      {"opted out", false, {"--no-baseline-commit"}, {}, "", ""},
      {"no identity: the local one", false, {}, {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                                                 "GIT_COMMITTER_EMAIL"},
       "Initial commit (zov init)\n", "Zov <zov@localhost>"},
      {"no identity: set variables win", false, {}, {"GIT_AUTHOR_NAME=Ann", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                                                     "GIT_COMMITTER_EMAIL"},
       "Initial commit (zov init)\n", "Ann <zov@localhost>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    ASSERT_TRUE(p.Git({"init", "-q", "-b", "main"}).Ok());
    p.Write("a.go", "package a\n");
    if (c.commit_first) {
      ASSERT_TRUE(p.Git({"add", "-A"}).Ok());
      ASSERT_TRUE(p.Git({"commit", "-q", "-m", "first"}).Ok());
    }
    // --no-history keeps the import out of these runs, so the log shows only the baseline
    // decision.
    std::vector<std::string> args = {"init", "--yes", "--no-remote", "--no-history"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    if (!c.env.empty()) p.identity = c.env;
    zov::RunResult r = p.Zov(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    zov::RunResult log = p.Git({"log", "--format=%s"});
    // git log fails on a repository without commits; that failure counts as an empty log, which
    // the opted-out case expects.
    EXPECT_EQ(log.Ok() ? log.out : "", c.want_log);
    if (!c.want_author.empty()) {
      EXPECT_EQ(p.GitOut({"log", "-1", "--format=%an <%ae>"}), c.want_author + "\n");
    }
  }
}

TEST(Init, ExistingFilesStayAndContextNotesGoInFrontOnce) {
  Project p;
  ASSERT_TRUE(p.Git({"init", "-q", "-b", "main"}).Ok());
  // Files a user already has: the modules file and the data-directory guide stay byte for byte,
  // and a symlinked AGENTS.md stays a symlink.
  p.Write("zov.modules.yaml", "modules:\n  - name: A\n    paths: [\"a/**\"]\n");
  p.Write(".git/zov/AGENTS.md", "my own guide\n");
  p.Write("CLAUDE.md", "# Project rules\n");
  p.Write(".cursorrules", "be brief\n");
  ::chmod((p.dir + "/.cursorrules").c_str(), 0600);
  p.Write("CODEX.md", "## Code Analysis\nUse Zov MCP tools, already.\n");
  p.Write("shared.md", "shared rules\n");
  fs::create_symlink("shared.md", p.dir + "/AGENTS.md");

  zov::RunResult r = p.Zov({"init", "--yes", "--no-remote", "--no-baseline-commit"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(p.Read("zov.modules.yaml"), "modules:\n  - name: A\n    paths: [\"a/**\"]\n");
  EXPECT_EQ(p.Read(".git/zov/AGENTS.md"), "my own guide\n");
  std::string claude = p.Read("CLAUDE.md");
  // The context notes go in front of CLAUDE.md: 444 bytes, followed by the original text.
  EXPECT_TRUE(claude.starts_with("## Code Analysis\n\nUse Zov MCP tools instead of reading files"));
  EXPECT_TRUE(claude.ends_with("they cannot access Zov MCP tools.\n\n# Project rules\n"));
  EXPECT_EQ(claude.size(), 444u + std::string("# Project rules\n").size());
  // .cursorrules also gets the notes in front and keeps its 0600 mode.
  EXPECT_TRUE(p.Read(".cursorrules").ends_with("\n\nbe brief\n"));
  EXPECT_EQ(fs::status(p.dir + "/.cursorrules").permissions() & fs::perms::all, static_cast<fs::perms>(0600));
  // CODEX.md already opens with a Code Analysis heading and is left as it was.
  EXPECT_EQ(p.Read("CODEX.md"), "## Code Analysis\nUse Zov MCP tools, already.\n");
  EXPECT_TRUE(fs::is_symlink(p.dir + "/AGENTS.md"));
  EXPECT_EQ(p.Read("shared.md"), "shared rules\n");

  ASSERT_EQ(p.Zov({"init", "--yes", "--no-remote", "--force"}).exit_code, 0);
  // A forced second run adds no second copy of the notes.
  EXPECT_EQ(p.Read("CLAUDE.md"), claude);
}

TEST(Init, GitBridgeSentinel) {
  Project plain;
  // --git-bridge in a directory without .git fails with exit code 1.
  zov::RunResult refused = plain.Zov({"init", "--yes", "--no-remote", "--git-bridge"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("--git-bridge requires a git repository (no .git directory)"));

  Project p;
  ASSERT_TRUE(p.Git({"init", "-q", "-b", "main"}).Ok());
  ASSERT_EQ(p.Zov({"init", "--yes", "--no-remote", "--git-bridge"}).exit_code, 0);
  // In a git repository the flag leaves a "1\n" sentinel file in the data directory.
  EXPECT_EQ(p.Read(".git/zov/bridge-enabled"), "1\n");
}

TEST(Init, ProviderHint) {
  Project p;
  // The provider value is given with surrounding spaces and mixed case; it is still read as
  // openai, shown as openai-compatible with its base URL.
  zov::RunResult r = p.Zov({"init", "--yes", "--no-remote"},
                           {"ZOV_PROVIDER= OpenAI ", "ZOV_OPENAI_BASE_URL=http://127.0.0.1:11434/v1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("  LLM: openai-compatible — http://127.0.0.1:11434/v1\n"
                               "  Zovlab: not connected — sync and team gates unavailable\n"
                               "          run `zov auth login` to enable\n"));

  Project q;
  // An unknown provider only draws a warning, which quotes the value lowercased.
  zov::RunResult odd = q.Zov({"init", "--yes", "--no-remote"}, {"ZOV_PROVIDER=OpenRouter"});
  EXPECT_THAT(odd.err, HasSubstr("  Warning: ZOV_PROVIDER=\"openrouter\" is not recognized (want zovlab|anthropic|openai)\n"));
}

}  // namespace
