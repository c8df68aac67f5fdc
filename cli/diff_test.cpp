/*
 * Checks the two pure helpers of the diff command: how command-line arguments become base and head
 * references, and the exact diffstat text for shortened paths, scaled bars and totals.
 */
#include "cli/diff.h"

#include <gtest/gtest.h>

namespace zov::cli {
namespace {

TEST(DiffRefs, FromArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string workspace;
    std::string base, head;
  };
  // Each case gives the arguments, the current workspace and the expected base and head. An empty
  // head stands for the working tree.
  const Case cases[] = {
      {{}, "", "@snap:last", ""},
      {{}, "feat", "ws.feat.head", ""},
      {{"abc"}, "", "abc", ""},
      {{"a..b"}, "", "a", "b"},
      {{"a..b..c"}, "", "a", "b..c"},  // split at the first ".."
      {{"a.."}, "", "a..", ""},        // one part empty: the whole text is the base
      {{"..b"}, "", "..b", ""},
      {{"x", "y"}, "feat", "x", "y"},
  };
  for (const Case& c : cases) {
    diffRefs r = diffRefsFromArgs(c.args, c.workspace);
    EXPECT_EQ(r.base, c.base) << testing::PrintToString(c.args);
    EXPECT_EQ(r.head, c.head) << testing::PrintToString(c.args);
  }
}

TEST(DiffStat, PathsBarsAndTotals) {
  const std::string long_path(60, 'p');
  // A 60-byte path keeps its last 47 bytes, from offset 13, behind "...".
  std::string shown = "..." + long_path.substr(13);
  // The column width is 50, set by the shortened long path, so "a.go" gets 46 pad spaces. 30/30
  // and 100/0 exceed 40 and are scaled, while 1/1 and 3/0 are drawn as they are. Totals are 134
  // and 31.
  EXPECT_EQ(formatDiffStat({{long_path, 1, 1}, {"a.go", 30, 30}, {"b.go", 100, 0}, {"c.go", 3, 0}}),
            " " + shown + " | +-\n" +
            " a.go" + std::string(46, ' ') + " | " + std::string(20, '+') + std::string(20, '-') + "\n" +
            " b.go" + std::string(46, ' ') + " | " + std::string(40, '+') + "\n" +
            " c.go" + std::string(46, ' ') + " | +++\n" +
            " 4 files changed, 134 insertions(+), 31 deletions(-)\n");
  // A cut inside a character starts at the next one.
  const std::string wide = std::string(10, 'd') + "\xc3\xa9" + std::string(46, 'x');
  EXPECT_EQ(formatDiffStat({{wide, 0, 1}}),
            " ..." + std::string(46, 'x') + "  | -\n 1 files changed, 0 insertions(+), 1 deletions(-)\n");
  // At exactly 40 signs, no scaling happens.
  EXPECT_EQ(formatDiffStat({{"x", 1, 39}}), " x | +" + std::string(39, '-') + "\n 1 files changed, 1 insertions(+), 39 deletions(-)\n");
  // Scaled down, the plus signs are rounded down.
  EXPECT_EQ(formatDiffStat({{"x", 1, 40}}), " x | " + std::string(40, '-') + "\n 1 files changed, 1 insertions(+), 40 deletions(-)\n");
}

}  // namespace
}  // namespace zov::cli
