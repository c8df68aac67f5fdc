/*
 * Checks showUnifiedDiff's exact output, colour codes included, against strings built by Header,
 * Del, Ins and Ctx, which mirror the printer's formats. CountPieces is checked as well.
 */
#include "core/linediff/unified.h"

#include <sstream>

#include <gtest/gtest.h>

namespace zov::core::linediff {
namespace {

std::string Show(std::string_view before, std::string_view after) {
  std::ostringstream out;
  showUnifiedDiff(out, before, after);
  return out.str();
}

std::string Header(int a, int b, int c, int d) {
  return "\033[36m@@ -" + std::to_string(a) + "," + std::to_string(b) + " +" + std::to_string(c) + "," +
         std::to_string(d) + " @@\033[0m\n";
}
std::string Del(std::string_view l) { return "\033[31m-" + std::string(l) + "\033[0m\n"; }
std::string Ins(std::string_view l) { return "\033[32m+" + std::string(l) + "\033[0m\n"; }
std::string Ctx(std::string_view l) { return " " + std::string(l) + "\n"; }

// Numbered(1,3) gives "l1\nl2\nl3\n", a run of distinct equal lines of a chosen length.
std::string Numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

TEST(UnifiedDiff, Cases) {
  struct Case {
    const char* why;
    std::string before, after, want;
  };
  // In the insertion case the leading "x" equality opens no hunk, and the insert opens one at 2,2.
  // The ten-line equality then adds three context lines (old count 3, new count 4) and closes that
  // hunk. The counters now stand at 12 and 13, which are the numbers in the second header.
  const Case cases[] = {
      {"identical texts print nothing", "a\nb\n", "a\nb\n", ""},
      {"a changed last line: the hunk has no leading context", "a\nb\n", "a\nc\n",
       Header(2, 1, 2, 1) + Del("b") + Ins("c")},
      {"an empty before text", "", "x\n", Header(1, 0, 1, 1) + Ins("x")},
      {"a single line feed is one empty line", "a\n", "a\n\n", Header(2, 0, 2, 1) + Ins("")},
      {"a last line gaining its line feed", "a\nb", "a\nb\n", Header(2, 1, 2, 1) + Del("b") + Ins("b")},
      {"changes 4 equal lines apart share a hunk", "x\n" + Numbered(1, 4) + "y\n", "X\n" + Numbered(1, 4) + "Y\n",
       Header(1, 6, 1, 6) + Del("x") + Ins("X") + Ctx("l1") + Ctx("l2") + Ctx("l3") + Ctx("l4") + Del("y") +
           Ins("Y")},
      {"changes 10 equal lines apart make two hunks", "x\n" + Numbered(1, 10) + "y\n",
       "X\n" + Numbered(1, 10) + "Y\n",
       Header(1, 4, 1, 4) + Del("x") + Ins("X") + Ctx("l1") + Ctx("l2") + Ctx("l3") + Header(12, 1, 12, 1) +
           Del("y") + Ins("Y")},
      {"an insertion shifts the new line numbers of the next hunk", "x\n" + Numbered(1, 10) + "y\n",
       "x\nnew\n" + Numbered(1, 10) + "Y\n",
       Header(2, 3, 2, 4) + Ins("new") + Ctx("l1") + Ctx("l2") + Ctx("l3") + Header(12, 1, 13, 1) + Del("y") +
           Ins("Y")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Show(c.before, c.after), c.want);
  }
}

TEST(UnifiedDiff, CountPieces) {
  EXPECT_EQ(CountPieces(""), 1);
  EXPECT_EQ(CountPieces("a"), 1);
  // The trailing line feed leaves an empty third piece.
  EXPECT_EQ(CountPieces("a\nb\n"), 3);
}

}  // namespace
}  // namespace zov::core::linediff
