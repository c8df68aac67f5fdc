/*
 * Tests LineDiff and LineDiffRaw in two ways: random text pairs are checked only for what any
 * valid script must satisfy (ExpectScript), and fixed cases pin the exact output of the clean-up.
 * The random texts draw from a small pool of repeated lines, so lines recur and there are many
 * candidate matches. Fixed seeds make every run identical. A last test passes a zero time limit
 * and again checks only those properties, because past the deadline the exact shape of the script
 * is not specified.
 */
#include "core/linediff/linediff.h"

#include <random>

#include <gtest/gtest.h>

namespace zov::core::linediff {
namespace {

using namespace std::chrono_literals;

// Checks that the script rebuilds both texts and that every operation holds
// whole lines.
void ExpectScript(std::string_view a, std::string_view b, const std::vector<Diff>& diffs) {
  // old_side collects the Delete and Equal texts and new_side the Insert and Equal texts. Before
  // text is appended, the side built so far must end in a line feed, which is how an operation
  // that starts inside a line is caught.
  std::string old_side, new_side;
  for (size_t i = 0; i < diffs.size(); ++i) {
    const Diff& d = diffs[i];
    ASSERT_FALSE(d.Text.empty());
    if (i > 0) EXPECT_NE(d.Kind, diffs[i - 1].Kind) << "neighbours of one kind are joined";
    if (d.Kind != Op::Insert) {
      if (!old_side.empty()) EXPECT_EQ(old_side.back(), '\n') << "an operation began inside a line";
      old_side += d.Text;
    }
    if (d.Kind != Op::Delete) {
      if (!new_side.empty()) EXPECT_EQ(new_side.back(), '\n') << "an operation began inside a line";
      new_side += d.Text;
    }
  }
  EXPECT_EQ(old_side, a);
  EXPECT_EQ(new_side, b);
}

std::string RandomText(std::mt19937& rng, int max_lines) {
  static const char* const kLines[] = {"a\n", "b\n", "c\n", "\n", "{\n", "}\n", "return x\n"};
  std::string out;
  int n = std::uniform_int_distribution<int>(0, max_lines)(rng);
  for (int i = 0; i < n; ++i) out += kLines[std::uniform_int_distribution<int>(0, 6)(rng)];
  // Every pool entry ends in a line feed, so dropping the last character in one text of four makes
  // "b" and "b\n" both occur as last lines.
  if (!out.empty() && rng() % 4 == 0) out.pop_back();  // a last line without its line feed
  return out;
}

TEST(LineDiff, RandomScriptsRebuildBothTexts) {
  std::mt19937 rng(7);
  for (int i = 0; i < 600; ++i) {
    std::string a = RandomText(rng, 30), b = RandomText(rng, 30);
    SCOPED_TRACE(testing::Message() << "a=" << testing::PrintToString(a) << " b=" << testing::PrintToString(b));
    ExpectScript(a, b, LineDiff(a, b));
    ExpectScript(a, b, LineDiffRaw(a, b));
  }
}

TEST(LineDiff, Cases) {
  struct Case {
    const char* why;
    std::string a, b;
    std::vector<Diff> want;
  };
  // In the folding case the one-line equality "1\n" is absorbed, leaving one delete and one insert
  // of three lines each. The longer equality "long common line\n" is kept.
  const Case cases[] = {
      {"identical texts are one equality", "a\nb\n", "a\nb\n", {{Op::Equal, "a\nb\n"}}},
      {"both empty", "", "", {}},
      {"a changed middle line", "a\nb\nc\n", "a\nx\nc\n",
       {{Op::Equal, "a\n"}, {Op::Delete, "b\n"}, {Op::Insert, "x\n"}, {Op::Equal, "c\n"}}},
      {"a short equality between two changes is folded into them", "x\n1\ny\n", "z\n1\nw\n",
       {{Op::Delete, "x\n1\ny\n"}, {Op::Insert, "z\n1\nw\n"}}},
      {"a long equality between changes stays", "x\nlong common line\ny\n", "z\nlong common line\nw\n",
       {{Op::Delete, "x\n"},
        {Op::Insert, "z\n"},
        {Op::Equal, "long common line\n"},
        {Op::Delete, "y\n"},
        {Op::Insert, "w\n"}}},
      {"a last line without its line feed is another line", "a\nb", "a\nb\n",
       {{Op::Equal, "a\n"}, {Op::Delete, "b"}, {Op::Insert, "b\n"}}},
      {"an inserted block slides to end at a blank line", "f\n\ng\n", "f\n\nnew\n\ng\n",
       {{Op::Equal, "f\n\n"}, {Op::Insert, "new\n\n"}, {Op::Equal, "g\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(LineDiff(c.a, c.b), c.want);
  }
}

TEST(LineDiff, PastTheTimeLimitTheScriptIsCoarseButCorrect) {
  std::string a, b;
  for (int i = 0; i < 3000; ++i) {
    a += "line " + std::to_string(i * 7 % 1000) + "\n";
    b += "line " + std::to_string(i * 11 % 1000) + "\n";
  }
  auto diffs = LineDiff(a, b, 0ms);
  ExpectScript(a, b, diffs);
}

}  // namespace
}  // namespace zov::core::linediff
