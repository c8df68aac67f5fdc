/*
 * Computes a shortest edit script between two sequences of integer tokens with linear-space Myers
 * bisection, and diffs text by turning each line into a token first. Matcher fills a per-element
 * match array for a: it trims the common prefix and suffix, finds a middle split point and
 * recurses on both halves. DiffSequences then walks that array in order to emit merged Equal,
 * Delete and Insert runs. DiffLines interns the lines of both texts through one LineInterner so
 * identical lines get the same token.
 */
#include "core/base/linediff.h"

#include <algorithm>

namespace zov {

namespace {

using Seq = std::span<const uint32_t>;

// Appends the matched index pairs of a[aLo, aHi) and b[bLo, bHi) to out, in
// order. Bisection finds the middle snake of the edit graph in linear space.
class Matcher {
 public:
  // match must already hold a.size() entries set to -1; entries never written stay -1 and mean
  // deleted.
  Matcher(Seq a, Seq b, std::vector<int64_t>& match) : a_(a), b_(b), match_(match) {}

  void Run(size_t aLo, size_t aHi, size_t bLo, size_t bHi) {
    while (aLo < aHi && bLo < bHi && a_[aLo] == b_[bLo]) match_[aLo++] = static_cast<int64_t>(bLo++);
    size_t aEnd = aHi, bEnd = bHi;
    while (aLo < aHi && bLo < bHi && a_[aHi - 1] == b_[bHi - 1]) --aHi, --bHi;
    // If either side is empty after trimming, the rest is pure deletes or inserts and needs no
    // search.
    if (aLo < aHi && bLo < bHi) Bisect(aLo, aHi, bLo, bHi);
    for (size_t i = aHi, j = bHi; i < aEnd && j < bEnd; ++i, ++j) match_[i] = static_cast<int64_t>(j);
  }

 private:
  void Bisect(size_t aLo, size_t aHi, size_t bLo, size_t bHi) {
    const int64_t n = static_cast<int64_t>(aHi - aLo), m = static_cast<int64_t>(bHi - bLo);
    // maxD is half the largest possible edit count, rounded up. For example n = 3 and m = 2 give
    // maxD = 3, off = 3 and len = 8 slots per array, indexed by diagonal k + off.
    const int64_t maxD = (n + m + 1) / 2;
    const int64_t off = maxD, len = 2 * maxD + 2;
    v1_.assign(static_cast<size_t>(len), -1);
    v2_.assign(static_cast<size_t>(len), -1);
    // Seeding diagonal 1 with 0 makes the d = 0 step start at x = 0 on diagonal 0.
    v1_[static_cast<size_t>(off + 1)] = 0;
    v2_[static_cast<size_t>(off + 1)] = 0;
    const int64_t delta = n - m;
    // With an odd delta the two searches can first overlap during a forward step, and with an even
    // one during a reverse step. Only that side tests for overlap.
    const bool front = (delta % 2) != 0;
    int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    auto A = [&](int64_t i) { return a_[aLo + static_cast<size_t>(i)]; };
    auto B = [&](int64_t j) { return b_[bLo + static_cast<size_t>(j)]; };
    for (int64_t d = 0; d < maxD; ++d) {
      for (int64_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const int64_t k1o = off + k1;
        // The path steps down from diagonal k+1 or right from k-1, whichever reaches further, then
        // follows the run of equal elements.
        int64_t x1 = (k1 == -d || (k1 != d && v1_[k1o - 1] < v1_[k1o + 1])) ? v1_[k1o + 1] : v1_[k1o - 1] + 1;
        int64_t y1 = x1 - k1;
        while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
        v1_[k1o] = x1;
        // Diagonals that ran off the right or bottom edge of the grid are excluded from later
        // rounds by narrowing the k range.
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const int64_t k2o = off + delta - k1;
          // v2_ counts distance from the ends, so the forward point meets the reverse path on the
          // same diagonal once x1 + v2 >= n.
          if (k2o >= 0 && k2o < len && v2_[k2o] != -1 && x1 >= n - v2_[k2o]) {
            return Split(aLo, aHi, bLo, bHi, x1, y1);
          }
        }
      }
      for (int64_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const int64_t k2o = off + k2;
        int64_t x2 = (k2 == -d || (k2 != d && v2_[k2o - 1] < v2_[k2o + 1])) ? v2_[k2o + 1] : v2_[k2o - 1] + 1;
        int64_t y2 = x2 - k2;
        while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
        v2_[k2o] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const int64_t k1o = off + delta - k2;
          if (k1o >= 0 && k1o < len && v1_[k1o] != -1) {
            const int64_t x1 = v1_[k1o];
            // This equals x1 - k1, recovering y on the matching forward diagonal.
            const int64_t y1 = off + x1 - k1o;
            if (x1 >= n - x2) return Split(aLo, aHi, bLo, bHi, x1, y1);
          }
        }
      }
    }
    // No common element: nothing to match.
  }

  // (x, y) lies on an optimal path, so solving each half on its own gives an optimal whole. The
  // recursion overwrites v1_ and v2_, which is fine because Bisect returns right after calling
  // Split.
  void Split(size_t aLo, size_t aHi, size_t bLo, size_t bHi, int64_t x, int64_t y) {
    const size_t aMid = aLo + static_cast<size_t>(x), bMid = bLo + static_cast<size_t>(y);
    Run(aLo, aMid, bLo, bMid);
    Run(aMid, aHi, bMid, bHi);
  }

  Seq a_, b_;
  std::vector<int64_t>& match_;
  // Scratch arrays holding the furthest x per diagonal, reassigned on each Bisect.
  std::vector<int64_t> v1_, v2_;
};

void Push(std::vector<DiffOp>& ops, DiffOpKind kind, size_t ai, size_t bi) {
  // Merging keeps the AStart and BStart of the run's first element and only grows Count.
  if (!ops.empty() && ops.back().Kind == kind) {
    ++ops.back().Count;
    return;
  }
  ops.push_back(DiffOp{kind, ai, bi, 1});
}

}  // namespace

std::vector<int64_t> MatchSequences(Seq a, Seq b) {
  std::vector<int64_t> match(a.size(), -1);
  Matcher(a, b, match).Run(0, a.size(), 0, b.size());
  return match;
}

std::vector<DiffOp> DiffSequences(Seq a, Seq b) {
  std::vector<int64_t> match = MatchSequences(a, b);
  std::vector<DiffOp> ops;
  size_t j = 0;
  // match values increase with i, so j only moves forward. Example: a = (a,b,c) and b = (a,x,c)
  // match as 0,-1,2. This gives Equal(0,0), Delete(1,1), then Insert(2,1) before Equal(2,2), so
  // deletes come before the inserts that fill the same gap.
  for (size_t i = 0; i < a.size(); ++i) {
    if (match[i] < 0) {
      Push(ops, DiffOpKind::Delete, i, j);
      continue;
    }
    while (j < static_cast<size_t>(match[i])) Push(ops, DiffOpKind::Insert, i, j++);
    Push(ops, DiffOpKind::Equal, i, j++);
  }
  while (j < b.size()) Push(ops, DiffOpKind::Insert, a.size(), j++);
  return ops;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // The line feed stays part of the line, so "c" and "c\n" become different tokens.
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<DiffOp> DiffLines(std::string_view a, std::string_view b) {
  LineInterner interner;
  // Sharing one interner gives equal lines in both texts the same id. Its views point into a and
  // b, which outlive it.
  std::vector<uint32_t> ia = interner.InternAll(SplitLines(a));
  std::vector<uint32_t> ib = interner.InternAll(SplitLines(b));
  return DiffSequences(ia, ib);
}

uint32_t LineInterner::Intern(std::string_view s) {
  // The candidate id is the map size before insertion, so ids run 0, 1, 2, …; a repeated string
  // keeps its first id.
  auto [it, added] = ids_.try_emplace(s, static_cast<uint32_t>(ids_.size()));
  return it->second;
}

std::vector<uint32_t> LineInterner::InternAll(const std::vector<std::string_view>& lines) {
  std::vector<uint32_t> ids;
  ids.reserve(lines.size());
  for (std::string_view l : lines) ids.push_back(Intern(l));
  return ids;
}

}  // namespace zov
