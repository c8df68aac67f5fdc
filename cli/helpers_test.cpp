/*
 * Tests for the shared command helpers. They cover the switches read from the environment, the git
 * lookups run in a throwaway repository, the registration marker, the choice of organisation, how
 * the spinner draws and ends, process liveness and advisory locks. ScopedEnv and TempCwd put back
 * the environment and the working directory in their destructors, so each test leaves the process
 * as it found it. TempCwd also points git's global configuration at /dev/null and turns off the
 * system one, so only the repository's own settings count. Spinner output goes to a tmpfile and is
 * read back with ReadAll. The lock and liveness tests fork children and keep in step with them
 * through pipes.
 */
#include "cli/helpers.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/app.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/subprocess.h"

namespace zov::cli {
namespace {

// With ZOV_DATA_DIR unset, the path is home/.zov plus the parts. A set value replaces home/.zov as
// a whole: "/data/z" gives "/data/z/bin", not "/data/z/.zov/bin". The variable is unset at the end
// so that later tests see the default.
TEST(Helpers, UserPathFollowsZovDataDir) {
  ::unsetenv("ZOV_DATA_DIR");
  EXPECT_EQ(UserPath("/home/ann"), "/home/ann/.zov");
  EXPECT_EQ(UserPath("/home/ann", {"bin", "ruk"}), "/home/ann/.zov/bin/ruk");
  ::setenv("ZOV_DATA_DIR", "/data/z", 1);
  EXPECT_EQ(UserPath("/home/ann", {"bin"}), "/data/z/bin");
  ::setenv("ZOV_DATA_DIR", "", 1);  // empty counts as unset
  EXPECT_EQ(UserPath("/home/ann", {"update-check.json"}), "/home/ann/.zov/update-check.json");
  ::unsetenv("ZOV_DATA_DIR");
}

// Matching is exact and case-sensitive, with no trimming: "TRUE", "True" and " 1" all stay off,
// and only "1" and "true" turn it on.
TEST(Helpers, VerboseOnlyForExactValues) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"true", true}, {"TRUE", false}, {"yes", false}, {"0", false}, {"", false},
               {" 1", false}, {"True", false}};
  for (const auto& c : cases) {
    ::setenv("ZOV_VERBOSE", c.value, 1);
    // The streamed value names the failing case in the failure message.
    EXPECT_EQ(VerboseFromEnv(), c.on) << '"' << c.value << '"';
  }
  ::unsetenv("ZOV_VERBOSE");
  EXPECT_FALSE(VerboseFromEnv());
}

// Sets (or with nullptr unsets) a variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into old_ before setenv runs, because a later setenv may invalidate
  // the pointer that getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // A variable that was set to the empty string comes back as empty, not unset, because old_ then
  // holds "" rather than nothing.
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // No value means the variable was unset before; an empty string means it was set but empty.
  std::optional<std::string> old_;
};

// A temporary directory that is also the working directory, with git kept
// away from the user's and the system's configuration and from any
// repository above it.
class TempCwd {
 public:
  // The members in the initialiser list are built in their declaration order, before the body
  // runs, so git's environment is in place before the directory exists. GIT_CEILING_DIRECTORIES at
  // the temp directory stops git from climbing into a repository that contains it. GIT_DIR is
  // unset so that git finds the repository from the working directory.
  TempCwd()
      : global_("GIT_CONFIG_GLOBAL", "/dev/null"),
        nosystem_("GIT_CONFIG_NOSYSTEM", "1"),
        ceiling_("GIT_CEILING_DIRECTORIES", std::filesystem::temp_directory_path().c_str()),
        git_dir_("GIT_DIR", nullptr) {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer such as
    // tmpl.data().
    std::string tmpl = (std::filesystem::temp_directory_path() / "zov-cli-helpers-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    // The old directory is saved so the destructor can return to it before remove_all, and the
    // process is not left inside a deleted directory.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempCwd() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }
  // Prepends "git" and runs the command in the temp directory; a failed git run fails the test.
  void Git(std::vector<std::string> args) const {
    args.insert(args.begin(), "git");
    ASSERT_TRUE(Run({.argv = args, .dir = path_}).Ok());
  }

 private:
  // These are declared before path_ and old_, so they are built first and destroyed last: the
  // environment is restored only after the directory is gone.
  ScopedEnv global_, nosystem_, ceiling_, git_dir_;
  std::string path_;
  std::filesystem::path old_;
};

// The buffer is zero-filled and gethostname gets one byte less than its size, so the name stays
// NUL-terminated even when it is cut.
std::string HostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// Each case gets a fresh repository with local user settings; the global config is /dev/null, so
// nothing else leaks in. With neither git value set, the USER value " ann " is trimmed to
// "ann@host". An empty USER falls through to USERNAME. USER unset with a blank USERNAME gives the
// host name alone.
TEST(Helpers, SnapshotAuthor) {
  const std::string host = HostName();
  ASSERT_FALSE(host.empty());
  const struct {
    const char* name;   // user.name, or null for unset
    const char* email;  // user.email, or null for unset
    const char* user;
    const char* username;
    std::string want;
  } cases[] = {
      {"Ann Lee", "ann@example.com", "x", "y", "Ann Lee <ann@example.com>"},
      {nullptr, "ann@example.com", "x", "y", "ann@example.com"},
      {"Ann Lee", nullptr, "x", "y", "Ann Lee"},
      {nullptr, nullptr, " ann ", "y", "ann@" + host},
      {nullptr, nullptr, "", "win-ann", "win-ann@" + host},
      {nullptr, nullptr, nullptr, "  ", host},
  };
  for (const auto& c : cases) {
    TempCwd dir;
    dir.Git({"init", "-q"});
    if (c.name) dir.Git({"config", "user.name", c.name});
    if (c.email) dir.Git({"config", "user.email", c.email});
    // A null value unsets the variable for this case only.
    ScopedEnv user("USER", c.user), username("USERNAME", c.username);
    EXPECT_EQ(snapshotAuthor(), c.want) << (c.name ? c.name : "-") << " / " << (c.email ? c.email : "-");
    // gitHasIdentity looks only at user.email, so user.name alone gives false.
    EXPECT_EQ(gitHasIdentity(dir.path()), c.email != nullptr);
  }
}

// The ceiling keeps git from finding any repository above the temp directory. So the config lookup
// is empty, the top level falls back to ".", and a directory that does not exist has no identity.
TEST(Helpers, GitHelpersOutsideARepository) {
  TempCwd dir;
  EXPECT_EQ(runGitConfig("user.email"), "");
  EXPECT_EQ(gitRepoRootOrCwd(), ".");
  EXPECT_FALSE(gitHasIdentity(dir.path() + "/missing"));
}

// Both sides are trimmed, including the trailing newline, and case is folded beyond ASCII ("Ü" to
// "ü"). Simple folding maps one character to one, so "ß" never becomes "ss", and "straße" differs
// from "strasse".
TEST(Helpers, SameAuthor) {
  EXPECT_TRUE(sameAuthor("  Jürgen Groß <J@EXAMPLE.de>\n", "jürgen groß <j@example.de>"));
  EXPECT_TRUE(sameAuthor("ÉMILE", "émile"));  // beyond ASCII
  EXPECT_FALSE(sameAuthor("ann", "anne"));
  EXPECT_FALSE(sameAuthor("straße", "strasse"));
}

// A record with only Slug is enough for both templates.
struct TestOrg {
  std::string Slug;
};

TEST(Helpers, PersonalOrganisation) {
  const struct {
    const char* email;
    const char* slug;
  } slugs[] = {
      {"Jane.Doe@example.com", "jane-doe"}, {"ann@x@y", "ann"}, {"@example.com", ""}, {"no-at-sign", ""}, {"", ""},
  };
  // The local part ends at the first "@": "ann@x@y" gives "ann". "Jane.Doe" turns into "jane-doe"
  // through the dot-to-hyphen step and lower case. A leading "@", or no "@" at all, gives "".
  for (const auto& c : slugs) EXPECT_EQ(personalSlug(c.email), c.slug) << c.email;

  // pickPersonalOrg returns a pointer into the vector, so results are compared by address. A match
  // gives orgs[1]. No match, or an empty slug, gives the front element. An empty list gives null.
  std::vector<TestOrg> orgs = {{"acme"}, {"jane-doe"}, {"other"}};
  EXPECT_EQ(pickPersonalOrg(orgs, "Jane.Doe@example.com"), &orgs[1]);
  EXPECT_EQ(pickPersonalOrg(orgs, "bob@example.com"), &orgs[0]);
  EXPECT_EQ(pickPersonalOrg(orgs, "not-an-address"), &orgs[0]);
  EXPECT_EQ(pickPersonalOrg(std::vector<TestOrg>{}, "jane@example.com"), nullptr);
  EXPECT_EQ(orgSlugs(orgs), "acme, jane-doe, other");
  EXPECT_EQ(orgSlugs(std::vector<TestOrg>{}), "");
}

// The text is checked byte for byte, and the mode bits must be exactly 0644. An unchanged st_ino
// after the second write shows that the file was not replaced when its text was already the same.
TEST(Helpers, RegistrationMarkerWrittenOnlyWhenChanged) {
  TempCwd dir;
  const std::string path = dir.path() + "/.zov.yaml";
  writeRepoRegistrationMarker("https://zov.example", "acme", "web");
  EXPECT_EQ(ReadFile(path),
            "# zov repo registration — tracked (commit this file) so a fresh clone knows\n"
            "# this repo lives on a zov remote. Local zov state (.zov/, git hooks) does not\n"
            "# survive 'git clone'; with this marker, zov detects the gap and 'zov init'\n"
            "# re-links to the same org/repo automatically.\n"
            "remote: https://zov.example\n"
            "org: acme\n"
            "repo: web\n");
  struct stat first, second;
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0644u);
  writeRepoRegistrationMarker("https://zov.example", "acme", "web");
  ASSERT_EQ(::stat(path.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "unchanged marker was rewritten";

  // A changed value is written and read back: repo changes from "web" to "api".
  writeRepoRegistrationMarker("https://zov.example", "acme", "api");
  auto marker = readRepoRegistrationMarker();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->Repo, "api");

  // A line break would smuggle a key of its own into the file.
  writeRepoRegistrationMarker("https://zov.example", "acme", "api\norg: evil");
  // The write with a line break is skipped, so the file still holds the "api" marker and org stays
  // "acme".
  EXPECT_EQ(readRepoRegistrationMarker()->Org, "acme");
}

// The flag beats ZOV_ORG, which beats the marker, and each is trimmed. A blank flag "  " falls
// through to the marker only while ZOV_ORG is unset. Once the inner block restores the
// environment, " from-env " wins, even though the marker file is still there.
TEST(Helpers, InitOrgOverride) {
  TempCwd dir;
  {
    ScopedEnv org("ZOV_ORG", nullptr);
    EXPECT_EQ(initOrgOverride(""), "");
    writeRepoRegistrationMarker("https://zov.example", "from-marker", "web");
    EXPECT_EQ(initOrgOverride("  "), "from-marker");
  }
  ScopedEnv org("ZOV_ORG", " from-env ");
  EXPECT_EQ(initOrgOverride(""), "from-env");
  EXPECT_EQ(initOrgOverride(" from-flag\t"), "from-flag");
}

// Unset and whitespace-only values both give the fallback; a real value loses its spaces on both
// sides.
TEST(Helpers, ModelFromEnv) {
  {
    ScopedEnv m("ZOV_TEST_MODEL", nullptr);
    EXPECT_EQ(modelFromEnv("ZOV_TEST_MODEL", "fallback/m"), "fallback/m");
  }
  {
    ScopedEnv m("ZOV_TEST_MODEL", "  \t");
    EXPECT_EQ(modelFromEnv("ZOV_TEST_MODEL", "fallback/m"), "fallback/m");
  }
  ScopedEnv m("ZOV_TEST_MODEL", " vendor/model-2 ");
  EXPECT_EQ(modelFromEnv("ZOV_TEST_MODEL", "fallback/m"), "vendor/model-2");
}

// The limit is 60 bytes. A 61-byte message becomes 57 bytes plus "...", which is 60 again. "€"
// takes bytes 55 to 57, so it fits inside the 57-byte cut and is kept. "é" starts at byte 57, so
// keeping it would split it, and the cut falls back to 56.
TEST(Helpers, SpinnerErrorTextCutsOnCharacterBoundary) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {std::string(60, 'a'), std::string(60, 'a')},          // exactly 60: whole
      {std::string(61, 'a'), std::string(57, 'a') + "..."},  // 61: cut to 57
      {std::string(56, 'a') + "é" + "bbb", std::string(56, 'a') + "..."},  // é spans bytes 57-58
      {std::string(54, 'a') + "€" + "bbbb", std::string(54, 'a') + "€..."},  // € ends at byte 57
      {"", ""},
  };
  // The input size identifies the failing case.
  for (const auto& c : cases) EXPECT_EQ(spinnerErrorText(c.in), c.want) << c.in.size();
}

// In plain mode, a cell is heavy when it lies within 3 of pos, clipped at the ends. pos 6 marks
// cells 3 to 9 (seven heavy cells); pos 0 marks only cells 0 to 3. In colour mode every cell is a
// light line, and only its colour escape shows the distance, each cell with its own reset.
TEST(Helpers, SpinnerBar) {
  EXPECT_EQ(spinnerBar(0, false), "━━━━────────────");
  EXPECT_EQ(spinnerBar(15, false), "────────────━━━━");
  EXPECT_EQ(spinnerBar(6, false), "───━━━━━━━──────");
  // Colours by distance from the pulse: 0 → 246, 1 → 81, 2 → 246, 3 → 240, beyond → 238.
  std::string bar = spinnerBar(0, true);
  std::string want;
  for (int c : {246, 81, 246, 240}) want += "\x1b[38;5;" + std::to_string(c) + "m─\x1b[0m";
  for (int i = 4; i < 16; ++i) want += "\x1b[38;5;238m─\x1b[0m";
  EXPECT_EQ(bar, want);
}

// The FILE was last written, so it is flushed and rewound before reading; everything the spinner
// wrote is then read from the start.
std::string ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// 150 ms is more than three 45 ms frames, so at least the second frame (pos 1) has been drawn.
// Each frame begins with "\r" and ends with "\x1b[K", which clears what is left of the old line.
// In colour mode the mark is green or red and the error text is dim.
TEST(Helpers, SpinnerDrawsAndEnds) {
  const struct {
    const char* error;  // null: success
    bool color;
    std::string last_line;
  } cases[] = {
      {nullptr, false, "\r  ✓ Working\x1b[K\n"},
      {nullptr, true, "\r  \x1b[32m✓\x1b[0m Working\x1b[K\n"},
      {"disk full", false, "\r  ✗ Working disk full\x1b[K\n"},
      {"disk full", true, "\r  \x1b[31m✗\x1b[0m Working \x1b[2mdisk full\x1b[0m\x1b[K\n"},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
      Spinner s("Working", f, c.color);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (c.error) s.Stop(c.error);
      else s.Stop();
      // A second Stop must add nothing: the last-line check below would fail if it wrote again.
      s.Stop("ignored: already stopped");
    }
    std::string out = ReadAll(f);
    std::fclose(f);
    // rfind at position 0 checks that the output begins with the pos 0 frame, so the first frame
    // is drawn at once.
    EXPECT_EQ(out.rfind("\r  " + spinnerBar(0, c.color) + " Working\x1b[K", 0), 0u) << "first frame";
    EXPECT_NE(out.find("\r  " + spinnerBar(1, c.color) + " Working\x1b[K"), std::string::npos) << "later frame";
    ASSERT_GE(out.size(), c.last_line.size());
    EXPECT_EQ(out.substr(out.size() - c.last_line.size()), c.last_line);
  }
}

// The first block moves a spinner out of spinner() on standard error, so both the moved-from and
// the moved-to object are destroyed. The second shows that ending without Stop leaves "\r\x1b[K"
// last and no check mark.
TEST(Helpers, SpinnerWithoutStopClearsTheLine) {
  std::FILE* f = std::tmpfile();
  { Spinner s = spinner("Quiet"); }  // moved out of the factory, then destroyed
  {
    Spinner s("Quiet", f, false);
  }
  std::string out = ReadAll(f);
  std::fclose(f);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K");
  EXPECT_EQ(out.find("✓"), std::string::npos);
}

// pid 0 and -1 are refused rather than signalling our own group or every process. The child is
// reaped with waitpid first, because an unreaped zombie still accepts signal 0.
TEST(Helpers, ProcessAlive) {
  EXPECT_TRUE(processAlive(::getpid()));
  EXPECT_FALSE(processAlive(0));   // would name our own group
  EXPECT_FALSE(processAlive(-1));  // would name every process
  pid_t child = ::fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(processAlive(child));
}

// flock locks belong to the open file description, so the child's lock conflicts with the parent's
// separate open. The `locked` pipe makes the parent wait until the child holds the lock. The
// `release` pipe lets the child exit, which closes its descriptor and frees the lock.
TEST(Helpers, TryLockFileHeldByAnotherProcess) {
  TempCwd dir;
  const std::string path = dir.path() + "/run.lock";
  int locked[2], release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The child takes a blocking lock and leaves through _exit, so it runs no test teardown of its
    // own.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
    char b = 'x';
    if (::write(locked[1], &b, 1) != 1) _exit(1);
    if (::read(release[0], &b, 1) < 0) _exit(1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  char b;
  // This blocks until the child reports that it holds the lock, so the first tryLockFile always
  // meets a held lock.
  ASSERT_EQ(::read(locked[0], &b, 1), 1);

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(tryLockFile(fd));  // the child holds it
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(tryLockFile(fd));  // released when the child exited
  EXPECT_NO_THROW(unlockFile(fd));
  ::close(fd);
  for (int p : {locked[0], locked[1], release[0], release[1]}) ::close(p);

  // A bad descriptor is neither "taken" nor "held by another", so both helpers throw.
  EXPECT_THROW(tryLockFile(-1), Error);
  EXPECT_THROW(unlockFile(-1), Error);
}

}  // namespace
}  // namespace zov::cli
