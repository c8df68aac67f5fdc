// zov hook install / uninstall, the silent self-repair before every command,
// and the six hook scripts themselves, run with sh against a stand-in zov that
// records how it was called.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/zov/zovtest.h"
#include "core/base/file.h"

namespace {

using namespace zovtest;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Install reports hooks in this order, and Hooks() returns them in it, so comparing with kSix
// checks both which hooks exist and their order.
const std::vector<std::string> kSix = {"pre-commit", "pre-push", "post-commit", "post-merge", "post-checkout",
                                       "post-rewrite"};
// A hook without Zov's marker line, which install and uninstall must leave alone.
const std::string kUserHook = "#!/bin/sh\n# my own checks\nexit 0\n";

// The checkout is tmp/r, so tmp can hold other things beside it: a bin directory, a calls file,
// config files and linked worktrees.
struct Repo {
  TempDir tmp;
  std::string dir = tmp.path() + "/r";

  Repo() {
    fs::create_directories(dir);
    Git({"init", "-q", "-b", "main"});
    Write("a.txt", "one\n");
    Git({"add", "-A"});
    Git({"commit", "-q", "-m", "first"});
  }
  std::vector<std::string> Env() const { return ZovGitEnv(tmp); }
  zov::RunResult Zov(std::vector<std::string> args, const std::string& in = "") const {
    args.insert(args.begin(), kZov);
    // Runs in the checkout unless in names another directory, with a 60-second timeout.
    return zov::Run({.argv = args, .dir = in.empty() ? dir : in, .env = Env(), .timeout = std::chrono::seconds(60)});
  }
  std::string Git(std::vector<std::string> args, const std::string& in = "") const {
    args.insert(args.begin(), "git");
    // A failing git command is a non-fatal failure that prints its stderr; stdout is returned
    // either way.
    zov::RunResult r = zov::Run({.argv = args, .dir = in.empty() ? dir : in, .env = Env()});
    EXPECT_TRUE(r.Ok()) << r.err;
    return r.out;
  }
  void Write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    // Parent directories are created first, and the mode is kept, which matters for hook scripts
    // and the permission check below.
    fs::create_directories((fs::path(dir) / name).parent_path());
    zov::WriteFileAtomic(dir + "/" + name, text, mode);
  }
  std::string Read(const std::string& name) const { return zov::ReadFile(dir + "/" + name); }
  bool Has(const std::string& name) const { return fs::exists(dir + "/" + name); }
  std::vector<std::string> Hooks(const std::string& hook_dir = ".git/hooks") const {
    std::vector<std::string> out;
    for (const auto& h : kSix)
      if (Has(hook_dir + "/" + h)) out.push_back(h);
    return out;
  }
};

// Returns 0 when stat fails. An unchanged inode across a command is taken as a sign that the file
// was not replaced.
ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Install skips a hook it does not manage, a second install upgrades, any command repairs a stale
// hook, and uninstall removes only managed hooks.
TEST(Hook, InstallUpgradeSelfRepairUninstallKeepTheUsersHook) {
  Repo r;
  // Mode 0700, so the last check can tell that the file's permissions survived.
  r.Write(".git/hooks/pre-commit", kUserHook, 0700);

  zov::RunResult first = r.Zov({"hook", "install"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out,
            "Note: pre-commit hook already exists (not managed by Zov). Skipping.\n"
            "Installed pre-push hook: .git/hooks/pre-push\n"
            "Installed post-commit hook: .git/hooks/post-commit\n"
            "Installed post-merge hook: .git/hooks/post-merge\n"
            "Installed post-checkout hook: .git/hooks/post-checkout\n"
            "Installed post-rewrite hook: .git/hooks/post-rewrite\n"
            "Zov hooks are best-effort and will never block git.\n");
  EXPECT_EQ(r.Hooks(), kSix);
  // The second line is the marker that identifies a managed hook and carries its version, here v8.
  EXPECT_TRUE(r.Read(".git/hooks/post-rewrite").starts_with("#!/bin/sh\n# zov-managed-hook v8\n"));

  zov::RunResult second = r.Zov({"hook", "install"});
  // A second install reports its managed hooks as upgraded even though their text is already
  // current.
  EXPECT_THAT(second.out, HasSubstr("Upgraded pre-push hook: .git/hooks/pre-push\n"));
  EXPECT_THAT(second.out, HasSubstr("Upgraded post-checkout hook: .git/hooks/post-checkout\n"));

  // Self-repair: a stale managed hook is upgraded by any command, a current
  // one is not rewritten, the user's is not touched.
  std::string current = r.Read(".git/hooks/post-commit");
  std::string stale = current;
  // Lowering the marker to v7 makes the hook stale.
  stale.replace(stale.find("v8"), 2, "v7");
  r.Write(".git/hooks/post-commit", stale, 0755);
  ino_t pre_push = Inode(r.dir + "/.git/hooks/pre-push");
  // An unrelated command repairs the stale post-commit with nothing on stderr, while the current
  // pre-push keeps its inode.
  zov::RunResult version = r.Zov({"version"});
  ASSERT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(r.Read(".git/hooks/post-commit"), current);
  EXPECT_EQ(Inode(r.dir + "/.git/hooks/pre-push"), pre_push);

  zov::RunResult off = r.Zov({"hook", "uninstall"});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(off.out,
            "Note: pre-commit hook exists but is not managed by Zov — left untouched.\n"
            "Removed Zov pre-push hook.\n"
            "Removed Zov post-commit hook.\n"
            "Removed Zov post-merge hook.\n"
            "Removed Zov post-checkout hook.\n"
            "Removed Zov post-rewrite hook.\n");
  EXPECT_EQ(r.Hooks(), std::vector<std::string>{"pre-commit"});
  // A second uninstall finds nothing of its own but still notes the user's hook.
  EXPECT_EQ(r.Zov({"hook", "uninstall"}).out,
            "Note: pre-commit hook exists but is not managed by Zov — left untouched.\n"
            "No Zov-managed hooks found.\n");
  EXPECT_EQ(r.Read(".git/hooks/pre-commit"), kUserHook);
  EXPECT_EQ(fs::status(r.dir + "/.git/hooks/pre-commit").permissions() & fs::perms::all,
            static_cast<fs::perms>(0700));
}

TEST(Hook, ImportHooksFollowSettingsAndSentinel) {
  Repo r;
  // With auto_import false, only pre-commit and pre-push are installed; the other four are left
  // out.
  r.Write(".git/zov/config.yaml", "bridge:\n  auto_import: false\n");
  ASSERT_EQ(r.Zov({"hook", "install"}).exit_code, 0);
  EXPECT_EQ(r.Hooks(), (std::vector<std::string>{"pre-commit", "pre-push"}));

  // The bridge-enabled file outweighs the setting, and all six are installed.
  r.Write(".git/zov/bridge-enabled", "1\n");
  ASSERT_EQ(r.Zov({"hook", "install"}).exit_code, 0);
  EXPECT_EQ(r.Hooks(), kSix);

  // Settings that cannot be read count as on.
  Repo broken;
  broken.Write(".git/zov/config.yaml", "bridge: [unclosed\n");
  ASSERT_EQ(broken.Zov({"hook", "install"}).exit_code, 0);
  EXPECT_EQ(broken.Hooks(), kSix);
}

// Outside a git repository install fails, while uninstall succeeds with nothing to remove.
TEST(Hook, OutsideACheckout) {
  TempDir plain;
  zov::RunResult in = zov::Run({.argv = {kZov, "hook", "install"}, .dir = plain.path(), .env = BaseEnv(plain)});
  EXPECT_EQ(in.exit_code, 1);
  EXPECT_THAT(in.err, HasSubstr("not a git repository (no .git directory)"));
  zov::RunResult un = zov::Run({.argv = {kZov, "hook", "uninstall"}, .dir = plain.path(), .env = BaseEnv(plain)});
  EXPECT_EQ(un.exit_code, 0);
  EXPECT_EQ(un.out, "No Zov-managed hooks found.\n");
}

TEST(Hook, HooksPathInsideOutsideAndLinkedWorktree) {
  Repo r;
  // A relative hooksPath is resolved from the top of the checkout, and .git/hooks stays empty.
  r.Git({"config", "core.hooksPath", ".githooks"});
  zov::RunResult in = r.Zov({"hook", "install"});
  ASSERT_EQ(in.exit_code, 0) << in.err;
  EXPECT_THAT(in.out, HasSubstr("Installed pre-commit hook: .githooks/pre-commit\n"));
  EXPECT_EQ(r.Hooks(".githooks"), kSix);
  EXPECT_TRUE(r.Hooks().empty());

  // Outside the repository: reported, nothing written, nothing repaired.
  TempDir elsewhere;
  // A stale managed hook placed in the outside directory shows whether anything there gets written
  // or repaired.
  std::string stale = r.Read(".githooks/pre-push");
  stale.replace(stale.find("v8"), 2, "v7");
  zov::WriteFileAtomic(elsewhere.path() + "/pre-push", stale, 0755);
  r.Git({"config", "core.hooksPath", elsewhere.path()});
  zov::RunResult out = r.Zov({"hook", "install"});
  EXPECT_EQ(out.exit_code, 1);
  // Install refuses with exit 1 and names the outside directory.
  EXPECT_THAT(out.err, HasSubstr("core.hooksPath points outside this repository (" + elsewhere.path() + ")"));
  EXPECT_FALSE(fs::exists(elsewhere.path() + "/pre-commit"));
  EXPECT_EQ(zov::ReadFile(elsewhere.path() + "/pre-push"), stale);
  // Uninstall also leaves the outside hooks in place.
  EXPECT_THAT(r.Zov({"hook", "uninstall"}).out, HasSubstr("left untouched"));
  EXPECT_TRUE(fs::exists(elsewhere.path() + "/pre-push"));

  // A linked worktree shares the main repository's hooks.
  Repo m;
  // The worktree is a sibling of the checkout inside m's temporary directory.
  std::string wt = m.tmp.path() + "/wt";
  m.Git({"worktree", "add", "-q", wt});
  zov::RunResult linked = m.Zov({"hook", "install"}, wt);
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(m.Hooks(), kSix);
  // Run from the worktree, install reports the main repository's hook paths as absolute paths.
  EXPECT_THAT(linked.out, HasSubstr("Installed pre-commit hook: " + m.dir + "/.git/hooks/pre-commit\n"));
}

// The current text of a hook, as `hook install` writes it.
std::string CurrentHook(const std::string& name) {
  // Installs once into a fresh repository and keeps all six texts in a static map for the rest of
  // the process. A name outside kSix returns an empty string.
  static std::map<std::string, std::string> texts;
  if (texts.empty()) {
    Repo source;
    EXPECT_EQ(source.Zov({"hook", "install"}).exit_code, 0);
    for (const auto& h : kSix) texts[h] = source.Read(".git/hooks/" + h);
  }
  return texts[name];
}

// The self-repair finds the hook directory that git would run: read
// directly in a plain repository, asked of git whenever something may move it.
TEST(Hook, SelfRepairFollowsGitsHookDirectory) {
  // A minimal managed hook at v7, older than the installed v8.
  const std::string stale = "#!/bin/sh\n# zov-managed-hook v7\nexit 0\n";
  struct Case {
    const char* why;
    std::function<void(Repo&)> setup;
    std::vector<std::string> env;
    std::string run_in;    // relative to the checkout; empty: its top
    std::string hook_dir;  // relative to the checkout; empty: nothing is repaired
    bool bridge = true;    // the stale post-commit is repaired too
  };
  // Each case names the one directory where pre-commit is repaired, and post-commit too when
  // bridge is set; an empty hook_dir means none is.
  const std::vector<Case> cases = {
      {"plain repository", [](Repo&) {}, {}, "", ".git/hooks"},
      {"core.hooksPath in .git/config", [](Repo& r) { r.Git({"config", "core.hooksPath", ".githooks"}); }, {}, "",
       ".githooks"},
      {"core.hooksPath through an include",
       [](Repo& r) {
         // A relative include.path is read relative to the including file, here .git/config, so it
         // finds .git/extra.cfg.
         r.Write(".git/extra.cfg", "[core]\n\thooksPath = .githooks\n");
         r.Git({"config", "include.path", "extra.cfg"});
       },
       {}, "", ".githooks"},
      {"core.hooksPath through an includeIf of the global config",
       [](Repo& r) {
         zov::WriteFileAtomic(r.tmp.path() + "/hooks.cfg", "[core]\n\thooksPath = .githooks\n");
         // The pattern gitdir:/ matches any repository, so the include reaches this checkout.
         zov::WriteFileAtomic(r.tmp.path() + "/.gitconfig",
                              "[IncludeIf \"gitdir:/\"]\n\tpath = " + r.tmp.path() + "/hooks.cfg\n");
       },
       {}, "", ".githooks"},
      {"core.hooksPath from the environment", [](Repo&) {},
       {"GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=core.hooksPath", "GIT_CONFIG_VALUE_0=.githooks"}, "", ".githooks"},
      {"linked worktree: the main repository's hooks",
       [](Repo& r) { r.Git({"worktree", "add", "-q", r.tmp.path() + "/wt"}); }, {}, "../wt", ".git/hooks"},
      {"a subdirectory of the checkout: nothing", [](Repo& r) { r.Write("sub/x.txt", "x\n"); }, {}, "sub", ""},
      {"a .git directory that is no repository: git's answer, the checkout above",
       [](Repo& r) {
         r.Write("sub/x.txt", "x\n");
         // An empty .git directory with only hooks is not a repository to git, which uses the
         // checkout above, so the stale hooks in sub/.git/hooks stay as they are.
         fs::create_directories(r.dir + "/sub/.git/hooks");
       },
       {}, "sub", ".git/hooks"},
      {"bridge import off: only pre-commit and pre-push",
       [](Repo& r) { r.Write(".git/zov/config.yaml", "bridge:\n  auto_import: false\n"); }, {}, "", ".git/hooks",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Repo r;
    c.setup(r);
    // Every candidate directory gets both stale hooks, so the test can see which one was repaired
    // and that every other stays stale.
    std::vector<std::string> dirs = {".git/hooks", ".githooks"};
    if (r.Has("sub/.git")) dirs.push_back("sub/.git/hooks");
    for (const auto& d : dirs)
      for (const char* h : {"pre-commit", "post-commit"}) r.Write(d + "/" + h, stale, 0755);
    std::vector<std::string> env = r.Env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    // Calls zov::Run directly because a case may need a different directory and extra variables.
    zov::RunResult run = zov::Run({.argv = {kZov, "version"},
                                   .dir = c.run_in.empty() ? r.dir : r.dir + "/" + c.run_in,
                                   .env = env,
                                   .timeout = std::chrono::seconds(60)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const auto& d : dirs) {
      SCOPED_TRACE(d);
      // Only the expected directory changes; post-commit changes there only when the case has
      // bridge set.
      EXPECT_EQ(r.Read(d + "/pre-commit"), d == c.hook_dir ? CurrentHook("pre-commit") : stale);
      EXPECT_EQ(r.Read(d + "/post-commit"), d == c.hook_dir && c.bridge ? CurrentHook("post-commit") : stale);
    }
  }
}

// The scripts, run with sh: a stand-in zov on PATH appends its arguments and
// the capture switch to a file.
struct Scripts : Repo {
  std::string bin = tmp.path() + "/bin";
  std::string calls = tmp.path() + "/calls";

  Scripts() {
    // The current texts are written straight into .git/hooks, not through install.
    for (const auto& h : kSix) zov::WriteFileAtomic(dir + "/.git/hooks/" + h, HookText(h), 0755);
    // The data directory exists, so the hooks do their work instead of stopping at their guard.
    fs::create_directories(dir + "/.git/zov");
    fs::create_directories(bin);
    // Each call appends one line: its arguments, then skip= with the value of
    // ZOV_CAPTURE_SKIP_SUMMARY, empty when unset.
    zov::WriteFileAtomic(bin + "/zov",
                         "#!/bin/sh\necho \"$* skip=${ZOV_CAPTURE_SKIP_SUMMARY:-}\" >> \"" + calls + "\"\n", 0755);
  }
  std::string HookText(const std::string& name) { return CurrentHook(name); }
  // Runs sh on the script from the checkout. bin is first on PATH so the script finds the
  // recording zov, and the caller's variables come after it, as the guard test's own PATH does.
  zov::RunResult Hook(const std::string& name, std::vector<std::string> args = {}, std::vector<std::string> env = {},
                      const std::string& input = "") const {
    std::vector<std::string> argv = {"sh", ".git/hooks/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> full = Env();
    full.push_back("PATH=" + bin + ":/usr/bin:/bin");
    full.insert(full.end(), env.begin(), env.end());
    return zov::Run({.argv = argv, .dir = dir, .env = full, .input = input, .timeout = std::chrono::seconds(20)});
  }
  // The recorded calls once the background work of a hook has had time to run.
  std::string Calls(size_t want_lines) const {
    // Polls up to 200 times 25 ms, about 5 seconds, until the file has at least want_lines lines,
    // and returns the last text read; with 0 it returns at the first read.
    std::string text;
    for (int i = 0; i < 200; ++i) {
      text = zov::ReadFileIfExists(calls).value_or("");
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= want_lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return text;
  }
};

TEST(HookScripts, GuardsExitAtOnce) {
  Scripts s;
  // The 40-character sha without its newline.
  const std::string head = s.Git({"rev-parse", "HEAD"}).substr(0, 40);
  for (const auto& h : kSix) {
    SCOPED_TRACE(h);
    // Every hook gets the same arguments and input; in the first run ZOV_BRIDGE_INPROGRESS=1 must
    // stop it, in the second a PATH without the recording zov must.
    EXPECT_EQ(s.Hook(h, {head, head, "1"}, {"ZOV_BRIDGE_INPROGRESS=1"}, "x y\n").exit_code, 0);
    EXPECT_EQ(s.Hook(h, {head, head, "1"}, {"PATH=/usr/bin:/bin"}, "x y\n").exit_code, 0);  // no zov
  }
  // Without the data directory, every hook must exit without calling zov.
  fs::remove_all(s.dir + "/.git/zov");  // no data directory
  for (const auto& h : kSix) EXPECT_EQ(s.Hook(h, {head, head, "1"}, {}, "x y\n").exit_code, 0) << h;
  // Waits 300 ms for any background work before checking that nothing was recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(s.calls));
}

TEST(HookScripts, CaptureAndImports) {
  Scripts s;
  const std::string one = s.Git({"rev-parse", "HEAD"}).substr(0, 40);
  s.Write("a.txt", "two\n");
  s.Git({"commit", "-q", "-am", "second"});
  s.Write("a.txt", "three\n");
  s.Git({"commit", "-q", "-am", "third"});
  auto revs = s.Git({"rev-list", "--reverse", "HEAD"});
  // rev-list prints each sha as 40 characters plus a newline, so lines start at 0, 41 and 82: the
  // second and third commits.
  const std::string two = revs.substr(41, 40), three = revs.substr(82, 40);

  // pre-commit runs capture with ZOV_CAPTURE_SKIP_SUMMARY=1.
  EXPECT_EQ(s.Hook("pre-commit").exit_code, 0);
  EXPECT_EQ(s.Calls(1), "capture skip=1\n");
  fs::remove(s.calls);

  struct Case {
    const char* why;
    std::string hook;
    std::vector<std::string> args;
    std::string input;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"post-commit imports HEAD", "post-commit", {}, "", "bridge import " + three + " skip=\n"},
      {"branch switch imports old..new oldest first", "post-checkout", {one, three, "1"}, "",
       "bridge import " + two + " skip=\nbridge import " + three + " skip=\n"},
      {"file checkout does nothing", "post-checkout", {one, three, "0"}, "", ""},
      {"same commit does nothing", "post-checkout", {three, three, "1"}, "", ""},
      {"rewrite imports each new commit, skips lines without one", "post-rewrite", {"amend"},
       one + " " + two + "\n" + one + "\n" + two + " " + three + " extra\n",
       "bridge import " + two + " skip=\nbridge import " + three + " skip=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(s.calls);
    EXPECT_EQ(s.Hook(c.hook, c.args, {}, c.input).exit_code, 0);
    // With no call expected, Calls(0) returns at once, so the test first sleeps 200 ms to let a
    // stray call show up.
    size_t lines = static_cast<size_t>(std::count(c.want.begin(), c.want.end(), '\n'));
    if (lines == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s.Calls(lines), c.want);
  }

  fs::remove(s.calls);
  // With ORIG_HEAD at the first commit, post-merge imports the second and third in order.
  s.Git({"update-ref", "ORIG_HEAD", one});
  EXPECT_EQ(s.Hook("post-merge", {"0"}).exit_code, 0);
  EXPECT_EQ(s.Calls(2), "bridge import " + two + " skip=\nbridge import " + three + " skip=\n");
}

// A pid that belonged to a process that has ended.
pid_t DeadPid() {
  // The child exits at once and is reaped, so its pid no longer names a running process.
  pid_t child = ::fork();
  if (child == 0) _exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(HookScripts, PrePushLockAndLogRotation) {
  struct Case {
    const char* why;
    std::string lock_pid;  // empty: no lock
    size_t log_size;       // 0: no log
    bool pushes;
    bool rotated;
  };
  const std::vector<Case> cases = {
      {"live lock: skip", std::to_string(::getpid()), 0, false, false},
      {"dead lock: reaped, pushed", std::to_string(DeadPid()), 0, true, false},
      {"lock without a pid: reaped", "none", 0, true, false},
      {"log of 524289 bytes: moved aside", "", 524289, true, true},
      {"log of 524288 bytes: kept", "", 524288, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Scripts s;
    const std::string zdir = s.dir + "/.git/zov";
    // The lock is a directory holding a pid file; "none" leaves the pid file out.
    if (!c.lock_pid.empty()) {
      fs::create_directories(zdir + "/push.lock");
      if (c.lock_pid != "none") zov::WriteFileAtomic(zdir + "/push.lock/pid", c.lock_pid + "\n");
    }
    if (c.log_size > 0) zov::WriteFileAtomic(zdir + "/push.log", std::string(c.log_size, 'x'));

    zov::RunResult r = s.Hook("pre-push", {"origin", "url"}, {}, "refs/heads/main abc refs/heads/main def\n");
    EXPECT_EQ(r.exit_code, 0);
    if (!c.pushes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(fs::exists(s.calls));
      // A held lock is left exactly as it was.
      EXPECT_EQ(zov::ReadFile(zdir + "/push.lock/pid"), c.lock_pid + "\n");
      continue;
    }
    EXPECT_EQ(s.Calls(1), "push skip=\n");
    // The push runs in the background and removes the lock when done; waits up to about 5 seconds.
    for (int i = 0; i < 200 && fs::exists(zdir + "/push.lock"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(fs::exists(zdir + "/push.lock"));  // the background push removed it
    std::string log = zov::ReadFile(zdir + "/push.log");
    EXPECT_THAT(log, HasSubstr("\n=== zov push (pre-push hook) "));
    if (c.rotated) {
      // A rotated log moves to push.log.1 whole, and the new log starts with the run's header.
      EXPECT_EQ(fs::file_size(zdir + "/push.log.1"), c.log_size);
      EXPECT_TRUE(log.starts_with("\n=== zov push"));
    } else {
      EXPECT_FALSE(fs::exists(zdir + "/push.log.1"));
      // Without rotation, the header is appended to the existing log.
      EXPECT_EQ(log.size() > c.log_size, true);
    }
  }
}

}  // namespace
