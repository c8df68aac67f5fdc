/*
 * Checks the file-based answers against real git. Each case of the abbreviated-HEAD table builds a
 * fresh repository with one commit, changes it, and requires the reader to answer exactly when
 * expected and then to match `git rev-parse --abbrev-ref HEAD`. A second table checks which
 * configuration texts count as doubtful.
 */
#include "cli/plaingit.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/subprocess.h"
#include "core/base/trim.h"
#include "core/testutil/tempdir.h"

namespace zov::cli {
namespace {

// Repo owns a temporary directory. Git runs git there with the system config disabled, HOME set to
// the temporary directory and a fixed author and committer. It returns trimmed stdout, or none
// when git fails.
struct Repo {
  testutil::TempDir tmp;
  std::optional<std::string> Git(std::vector<std::string> args) const {
    args.insert(args.begin(), "git");
    RunResult r = Run({.argv = args,
                       .dir = tmp.Path(),
                       .env = {"GIT_CONFIG_NOSYSTEM=1", "HOME=" + tmp.Path(), "GIT_AUTHOR_NAME=t",
                               "GIT_AUTHOR_EMAIL=t@example.com", "GIT_COMMITTER_NAME=t",
                               "GIT_COMMITTER_EMAIL=t@example.com", "GIT_DIR"}});
    if (!r.Ok()) return std::nullopt;
    return std::string(TrimSpace(r.out));
  }
};

// The branch read from the files is git's own answer, or none where it
// could differ.
TEST(PlainGit, AbbrevHeadAgreesWithGit) {
  struct Case {
    const char* why;
    std::function<void(const Repo&)> setup;
    // When false, the reader must give none, because git may resolve the name differently or the
    // reader cannot tell.
    bool read;  // answered without git
  };
  const std::vector<Case> cases = {
      {"branch", [](const Repo&) {}, true},
      {"detached", [](const Repo& r) { r.Git({"checkout", "-q", "--detach"}); }, true},
      {"branch with a slash, packed", [](const Repo& r) {
         r.Git({"checkout", "-q", "-b", "feature/x"});
         r.Git({"pack-refs", "--all"});
       }, true},
      {"a tag of the same name", [](const Repo& r) { r.Git({"tag", "main"}); }, false},
      {"a packed remote of the same name", [](const Repo& r) {
         r.Git({"update-ref", "refs/remotes/main", "HEAD"});
         r.Git({"pack-refs", "--all"});
       }, false},
      {"a branch that is a symbolic ref", [](const Repo& r) {
         r.Git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
         r.Git({"symbolic-ref", "HEAD", "refs/heads/alias"});
       }, false},
      {"no commit yet", [](const Repo& r) { r.Git({"checkout", "-q", "--orphan", "fresh"}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Repo r;
    // Each case starts from its own repository on main with one commit, so the branch ref exists
    // before setup.
    ASSERT_TRUE(r.Git({"init", "-q", "-b", "main"}));
    r.tmp.Write("a.txt", "a\n");
    ASSERT_TRUE(r.Git({"add", "-A"}));
    ASSERT_TRUE(r.Git({"commit", "-q", "-m", "first"}));
    c.setup(r);
    std::optional<std::string> got = plainAbbrevHead(r.tmp.Path(".git"));
    EXPECT_EQ(got.has_value(), c.read);
    if (got) {
      // When the reader answers, its answer must be exactly git's output.
      EXPECT_EQ(got, r.Git({"rev-parse", "--abbrev-ref", "HEAD"}));
    }
  }
}

TEST(PlainGit, ConfigInDoubt) {
  const struct {
    const char* text;
    bool doubt;
  } cases[] = {
      {"[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tlogallrefupdates = true\n", false},
      {"[user]\n\tname = Bare Naked\n", true},  // any other mention of "bare" is left to git
      {"[core]\n\tbare = true\n", true},
      {"[core]\n\tBare=False\r\n", false},
      {"[core]\n\tHooksPath = .githooks\n", true},
      {"[Include]\n\tpath = x\n", true},
      {"[includeIf \"gitdir:~/w/\"]\n\tpath = x\n", true},
      {"[core]\n\tworktree = ../w\n", true},
      {"[extensions]\n\tobjectformat = sha256\n", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gitConfigInDoubt(c.text), c.doubt) << c.text;
}

}  // namespace
}  // namespace zov::cli
