/*
 * Checks the diff against a brute-force reference. Apply replays a script over a to rebuild b
 * while checking run positions. LCSLength computes the longest common subsequence by dynamic
 * programming, and any shortest script must keep that many elements as Equal. A fixed-seed random
 * test runs both over many small inputs, and a line test pins the exact ops for a one-line change.
 */
#include "core/base/linediff.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace zov {
namespace {

// Applies the script to a and checks that it gives b and that equal runs
// really are equal.
std::vector<uint32_t> Apply(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                            const std::vector<DiffOp>& ops) {
  std::vector<uint32_t> out;
  size_t ai = 0, bi = 0;
  for (const DiffOp& op : ops) {
    // Each op must start exactly where the previous one ended on both sides, so any gap or overlap
    // fails here.
    EXPECT_EQ(op.AStart, ai);
    EXPECT_EQ(op.BStart, bi);
    for (size_t k = 0; k < op.Count; ++k) {
      if (op.Kind == DiffOpKind::Equal) {
        EXPECT_EQ(a[ai], b[bi]);
        out.push_back(a[ai++]);
        ++bi;
      } else if (op.Kind == DiffOpKind::Delete) {
        ++ai;
      } else {
        out.push_back(b[bi++]);
      }
    }
  }
  // Only a is checked for full consumption; the caller compares the returned sequence with b,
  // which covers b's side.
  EXPECT_EQ(ai, a.size());
  return out;
}

size_t LCSLength(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // t[i][j] is the LCS length of the suffixes a[i..] and b[j..]. The extra zero row and column
  // handle the ends.
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

TEST(DiffSequences, RandomInputsGiveValidMinimalScripts) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    // Odd rounds draw from 4 symbols and even rounds from 10, covering both match-dense and sparse
    // inputs. Lengths start at 0, so empty sequences are included.
    std::uniform_int_distribution<int> len(0, 40), sym(0, round % 2 ? 3 : 9);
    std::vector<uint32_t> a(static_cast<size_t>(len(rng))), b(static_cast<size_t>(len(rng)));
    for (auto& x : a) x = static_cast<uint32_t>(sym(rng));
    for (auto& x : b) x = static_cast<uint32_t>(sym(rng));
    std::vector<DiffOp> ops = DiffSequences(a, b);
    ASSERT_EQ(Apply(a, b, ops), b);
    size_t equal = 0;
    for (const DiffOp& op : ops)
      if (op.Kind == DiffOpKind::Equal) equal += op.Count;
    // A script with fewer equal elements than the LCS would not be minimal.
    ASSERT_EQ(equal, LCSLength(a, b)) << "round " << round;
  }
}

TEST(DiffLines, KeepsLineFeedsAndALastLineWithoutOne) {
  EXPECT_EQ(SplitLines(""), std::vector<std::string_view>{});
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string_view>{"a\n", "\n", "b"}));
  // Line "b\n" is deleted at a index 1, and "x\n" is inserted after it at a index 2.
  std::vector<DiffOp> ops = DiffLines("a\nb\nc\n", "a\nx\nc\n");
  EXPECT_EQ(ops, (std::vector<DiffOp>{{DiffOpKind::Equal, 0, 0, 1},
                                      {DiffOpKind::Delete, 1, 1, 1},
                                      {DiffOpKind::Insert, 2, 1, 1},
                                      {DiffOpKind::Equal, 2, 2, 1}}));
  // "c" and "c\n" are different lines.
  EXPECT_EQ(DiffLines("c", "c\n").size(), 2u);
}

}  // namespace
}  // namespace zov
