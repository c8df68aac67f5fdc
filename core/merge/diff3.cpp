/*
 * Implements three-way comparison and the line merge built on it. Diff3 matches each side against
 * the base, then walks all three sequences together. It alternates between stable chunks, where
 * the base and both sides advance in step, and unstable chunks that run to the next base element
 * matched on both sides. LineMerge3 interns the lines of all three texts into shared ids, runs
 * Diff3 and picks a side for each chunk. It clears the text when any chunk conflicts.
 */
#include "core/merge/diff3.h"

#include <algorithm>

#include "core/base/linediff.h"

namespace zov::core::merge {

std::vector<Diff3Chunk> Diff3(std::span<const uint32_t> o, std::span<const uint32_t> a,
                              std::span<const uint32_t> b) {
  // ma[i] is the index in a matched to o[i], or negative when o[i] has no match; mb works the same
  // way for b.
  const std::vector<int64_t> ma = MatchSequences(o, a), mb = MatchSequences(o, b);
  std::vector<Diff3Chunk> chunks;
  size_t io = 0, ia = 0, ib = 0;
  while (io < o.size() || ia < a.size() || ib < b.size()) {
    Diff3Chunk stable{true, io, io, ia, ia, ib, ib};
    while (io < o.size() && ma[io] == static_cast<int64_t>(ia) && mb[io] == static_cast<int64_t>(ib)) ++io, ++ia, ++ib;
    if (io > stable.OStart) {
      stable.OEnd = io, stable.AEnd = ia, stable.BEnd = ib;
      chunks.push_back(stable);
      continue;
    }
    // The next base element matched on both sides closes the unstable run.
    size_t jo = io;
    while (jo < o.size() && (ma[jo] < 0 || mb[jo] < 0)) ++jo;
    // Past the end of the base, the unstable chunk takes the rest of both sides.
    size_t ja = jo < o.size() ? static_cast<size_t>(ma[jo]) : a.size();
    size_t jb = jo < o.size() ? static_cast<size_t>(mb[jo]) : b.size();
    chunks.push_back(Diff3Chunk{false, io, jo, ia, ja, ib, jb});
    io = jo, ia = ja, ib = jb;
  }
  return chunks;
}

namespace {

bool SameRun(std::span<const uint32_t> x, size_t xs, size_t xe, std::span<const uint32_t> y, size_t ys, size_t ye) {
  return xe - xs == ye - ys && std::equal(x.begin() + xs, x.begin() + xe, y.begin() + ys);
}

}  // namespace

LineMergeResult LineMerge3(std::string_view base, std::string_view left, std::string_view right) {
  std::vector<std::string_view> lo = SplitLines(base), la = SplitLines(left), lb = SplitLines(right);
  LineInterner interner;
  std::vector<uint32_t> o = interner.InternAll(lo), a = interner.InternAll(la), b = interner.InternAll(lb);
  LineMergeResult r;
  auto emit = [&](const std::vector<std::string_view>& lines, size_t s, size_t e) {
    for (size_t i = s; i < e; ++i) {
      // A last line without a line feed gets one when more output follows, so two lines never run
      // together.
      if (!r.Text.empty() && r.Text.back() != '\n') r.Text += '\n';
      r.Text += lines[i];
    }
  };
  for (const Diff3Chunk& c : Diff3(o, a, b)) {
    if (c.Stable) {
      emit(la, c.AStart, c.AEnd);
    } else if (SameRun(o, c.OStart, c.OEnd, a, c.AStart, c.AEnd)) {
      emit(lb, c.BStart, c.BEnd);
    } else if (SameRun(o, c.OStart, c.OEnd, b, c.BStart, c.BEnd) || SameRun(a, c.AStart, c.AEnd, b, c.BStart, c.BEnd)) {
      emit(la, c.AStart, c.AEnd);
    } else {
      r.Clean = false;
      ++r.ConflictCount;
    }
  }
  if (!r.Clean) r.Text.clear();
  return r;
}

}  // namespace zov::core::merge
