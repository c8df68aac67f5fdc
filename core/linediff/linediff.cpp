/*
 * Computes a line-level diff. Each distinct line, newline included, is interned to a 32-bit token,
 * so both texts become token sequences sharing one table. Main trims the common prefix and suffix,
 * and Compute tries containment, a single-token case, a half-match split and then a middle-snake
 * bisection that recurses through Main, all against one deadline. CleanupMerge tidies each result,
 * and LineDiff adds a byte-weighted semantic cleanup before the tokens are turned back into text.
 * The token tables hold views of the inputs, so a Differ must not outlive the strings it was built
 * from.
 */
#include "core/linediff/linediff.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>

namespace zov::core::linediff {

namespace {

using Clock = std::chrono::steady_clock;
using Tok = uint32_t;
using Toks = std::vector<Tok>;
using Span = std::span<const Tok>;

// A stretch of one edit kind; its tokens index Differ's lines table.
struct Run {
  Op kind;
  Toks toks;
};
using Runs = std::vector<Run>;

Toks Of(Span s) { return Toks(s.begin(), s.end()); }
void Append(Toks& to, Span s) { to.insert(to.end(), s.begin(), s.end()); }
Toks Cat(Span a, Span b) {
  Toks t = Of(a);
  Append(t, b);
  return t;
}

// Number of equal leading tokens, bounded by the shorter span.
size_t CommonPrefix(Span a, Span b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

size_t CommonSuffix(Span a, Span b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

// Longest k with the last k symbols of a equal to the first k of b (KMP).
size_t CommonOverlap(Span a, Span b) {
  if (a.empty() || b.empty()) return 0;
  // fail[i] is the length of the longest proper prefix of b that is also a suffix of b[0..i].
  std::vector<size_t> fail(b.size(), 0);
  for (size_t i = 1, k = 0; i < b.size(); ++i) {
    while (k > 0 && b[i] != b[k]) k = fail[k - 1];
    if (b[i] == b[k]) ++k;
    fail[i] = k;
  }
  // Only the last b.size() tokens of a can overlap b, so scanning starts there.
  size_t start = a.size() > b.size() ? a.size() - b.size() : 0;
  size_t k = 0;
  for (size_t i = start; i < a.size(); ++i) {
    while (k > 0 && (k == b.size() || a[i] != b[k])) k = fail[k - 1];
    if (a[i] == b[k]) ++k;
  }
  return k;
}

// Position of needle in hay at or after from, or npos.
size_t IndexOf(Span hay, Span needle, size_t from) {
  // An empty needle counts as not found; from equal to hay.size() searches an empty range and also
  // returns npos.
  if (needle.empty() || from > hay.size()) return std::string::npos;
  auto it = std::search(hay.begin() + static_cast<ptrdiff_t>(from), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

// Holds the token tables and the deadline for one diff; each public call builds a fresh one and
// calls Script once.
class Differ {
 public:
  // Fields initialise in declaration order, so ids_ and lines_ exist before Tokenize fills them
  // for a_ and b_. The deadline is set before tokenizing, so that time counts toward the limit.
  Differ(std::string_view a, std::string_view b, std::chrono::milliseconds limit)
      : deadline_(Clock::now() + limit), a_(Tokenize(a)), b_(Tokenize(b)) {}

  std::vector<Diff> Script(bool cleanup) {
    Runs runs = Main(a_, b_);
    if (cleanup) CleanupSemantic(runs);
    std::vector<Diff> out;
    out.reserve(runs.size());
    for (const auto& r : runs) {
      // Empty runs are skipped, so the output never holds an empty Diff.
      if (r.toks.empty()) continue;
      std::string text;
      for (Tok t : r.toks) text += lines_[t];
      out.push_back({r.kind, std::move(text)});
    }
    return out;
  }

 private:
  // Each line keeps its '\n', so a final line without one gets a different token from the same
  // text with one: "x\ny" yields "x\n" and "y". No token is empty, since every line has at least
  // one byte.
  Toks Tokenize(std::string_view text) {
    Toks out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      std::string_view line = text.substr(pos, end - pos);
      // try_emplace keeps the first id for a repeated line, so equal lines in a and b share a
      // token.
      auto [it, fresh] = ids_.try_emplace(line, static_cast<Tok>(lines_.size()));
      if (fresh) lines_.push_back(line);
      out.push_back(it->second);
      pos = end;
    }
    return out;
  }

  size_t Bytes(Span s) const {
    size_t n = 0;
    for (Tok t : s) n += lines_[t].size();
    return n;
  }

  // The last up to n bytes of s, in order.
  std::string Tail(Span s, size_t n) const {
    std::string out;
    // Whole lines are prepended until at least n bytes are collected, then the front is cut so
    // exactly n remain; Head does the same from the front.
    for (size_t i = s.size(); i > 0 && out.size() < n; --i) out.insert(0, lines_[s[i - 1]]);
    return out.size() > n ? out.substr(out.size() - n) : out;
  }
  std::string Head(Span s, size_t n) const {
    std::string out;
    for (size_t i = 0; i < s.size() && out.size() < n; ++i) out += lines_[s[i]];
    return out.substr(0, n);
  }

  // How well a boundary between one and two reads: 6 at an edge of the
  // text, 5 at a blank line, 4 at a line break, down to 0 inside a word.
  int Score(Span one, Span two) const {
    if (one.empty() || two.empty()) return 6;
    // Three tail bytes and four head bytes are enough to see a blank line such as "\n\r\n" on
    // either side. Both strings are non-empty here because both spans are non-empty and no token
    // is empty, so back() and front() are valid.
    std::string tail = Tail(one, 3), head = Head(two, 4);
    auto alnum = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    char c1 = tail.back(), c2 = head.front();
    bool non_alnum1 = !alnum(c1), non_alnum2 = !alnum(c2);
    bool space1 = non_alnum1 && space(c1), space2 = non_alnum2 && space(c2);
    bool break1 = space1 && (c1 == '\r' || c1 == '\n'), break2 = space2 && (c2 == '\r' || c2 == '\n');
    auto ends_blank = [&] {
      return (tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\n\n") == 0) ||
             (tail.size() >= 3 && tail.compare(tail.size() - 3, 3, "\n\r\n") == 0);
    };
    auto starts_blank = [&] {
      std::string_view h = head;
      if (!h.empty() && h.front() == '\r') h.remove_prefix(1);
      if (h.empty() || h.front() != '\n') return false;
      h.remove_prefix(1);
      if (!h.empty() && h.front() == '\r') h.remove_prefix(1);
      return !h.empty() && h.front() == '\n';
    };
    bool blank1 = break1 && ends_blank(), blank2 = break2 && starts_blank();
    if (blank1 || blank2) return 5;
    if (break1 || break2) return 4;
    // 3 is punctuation followed by white space, 2 is any white space, 1 is any other
    // non-alphanumeric byte, and 0 is two alphanumerics.
    if (non_alnum1 && !space1 && space2) return 3;
    if (space1 || space2) return 2;
    if (non_alnum1 || non_alnum2) return 1;
    return 0;
  }

  Runs Main(Span a, Span b) {
    // Identical inputs give one equality, or nothing when both are empty; this is where the
    // recursion bottoms out.
    if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) {
      if (a.empty()) return {};
      return {{Op::Equal, Of(a)}};
    }
    size_t p = CommonPrefix(a, b);
    Span prefix = a.first(p);
    a = a.subspan(p);
    b = b.subspan(p);
    size_t s = CommonSuffix(a, b);
    Span suffix = a.last(s);
    a = a.first(a.size() - s);
    b = b.first(b.size() - s);

    Runs runs = Compute(a, b);
    if (!prefix.empty()) runs.insert(runs.begin(), {Op::Equal, Of(prefix)});
    if (!suffix.empty()) runs.push_back({Op::Equal, Of(suffix)});
    // Putting the prefix and suffix back can leave neighbouring runs of one kind, which
    // CleanupMerge joins.
    CleanupMerge(runs);
    return runs;
  }

  Runs Compute(Span a, Span b) {
    // Main only gets here when a and b differ, so when a is empty, b is not.
    if (a.empty()) return {{Op::Insert, Of(b)}};
    if (b.empty()) return {{Op::Delete, Of(a)}};
    const bool a_longer = a.size() > b.size();
    Span longer = a_longer ? a : b, shorter = a_longer ? b : a;
    // If the shorter side appears whole inside the longer one, the script is edit, equality, edit.
    // An edit at an edge may be empty; Compact drops it during the merge.
    if (size_t i = IndexOf(longer, shorter, 0); i != std::string::npos) {
      Op op = a_longer ? Op::Delete : Op::Insert;
      return {{op, Of(longer.first(i))},
              {Op::Equal, Of(shorter)},
              {op, Of(longer.subspan(i + shorter.size()))}};
    }
    // A single token not found in the longer side shares nothing with it, so the whole of a is
    // replaced by the whole of b.
    if (shorter.size() == 1) return {{Op::Delete, Of(a)}, {Op::Insert, Of(b)}};
    // The parts before and after the shared run are diffed separately and joined around it.
    if (auto hm = HalfMatch(a, b)) {
      Runs runs = Main(hm->a1, hm->b1);
      runs.push_back({Op::Equal, Of(hm->common)});
      Runs rest = Main(hm->a2, hm->b2);
      runs.insert(runs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
      return runs;
    }
    return Bisect(a, b);
  }

  // Prefixes and suffixes of a and b around the common run.
  struct Half {
    Span a1, a2, b1, b2, common;
  };
  // The same split in terms of the longer and shorter side, before mapping back to a and b.
  struct HalfParts {
    Span long_a, long_b, short_a, short_b, common;
  };

  // A common run at least half as long as the longer side, which splits the
  // problem in two; a speed-up that may miss the shortest script.
  std::optional<Half> HalfMatch(Span a, Span b) const {
    const bool a_longer = a.size() > b.size();
    Span longer = a_longer ? a : b, shorter = a_longer ? b : a;
    // Skipped when the longer side has fewer than 4 tokens. It also cannot succeed when the
    // shorter side is under half the longer, since the common run must cover at least half the
    // longer side.
    if (longer.size() < 4 || shorter.size() * 2 < longer.size()) return std::nullopt;
    // Seeds start at the quarter and at the middle of the longer side; for 8 tokens they start at
    // 2 and 4, each 2 tokens long.
    auto hm1 = HalfMatchAt(longer, shorter, (longer.size() + 3) / 4);
    auto hm2 = HalfMatchAt(longer, shorter, (longer.size() + 1) / 2);
    if (!hm1 && !hm2) return std::nullopt;
    // When both seeds succeed, the longer common run wins; a tie takes the middle seed.
    const HalfParts& hm = !hm2 ? *hm1 : !hm1 ? *hm2 : (hm1->common.size() > hm2->common.size() ? *hm1 : *hm2);
    if (a_longer) return Half{hm.long_a, hm.long_b, hm.short_a, hm.short_b, hm.common};
    return Half{hm.short_a, hm.short_b, hm.long_a, hm.long_b, hm.common};
  }

  std::optional<HalfParts> HalfMatchAt(Span longer, Span shorter, size_t i) const {
    // A quarter-length slice of longer starting at i; each occurrence in shorter is grown forward
    // and backward, and the longest result is kept.
    Span seed = longer.subspan(i, longer.size() / 4);
    std::optional<HalfParts> best;
    size_t best_len = 0;
    // Searching again from j + 1 also finds overlapping occurrences.
    for (size_t j = IndexOf(shorter, seed, 0); j != std::string::npos; j = IndexOf(shorter, seed, j + 1)) {
      size_t prefix = CommonPrefix(longer.subspan(i), shorter.subspan(j));
      size_t suffix = CommonSuffix(longer.first(i), shorter.first(j));
      if (best_len < prefix + suffix) {
        best_len = prefix + suffix;
        best = HalfParts{longer.first(i - suffix), longer.subspan(i + prefix), shorter.first(j - suffix),
                         shorter.subspan(j + prefix), shorter.subspan(j - suffix, suffix + prefix)};
      }
    }
    // Accepted only when the run covers at least half the longer side.
    if (best && best_len * 2 >= longer.size()) return best;
    return std::nullopt;
  }

  // Myers' middle snake; past the deadline, the whole of a deleted and the
  // whole of b inserted.
  Runs Bisect(Span a, Span b) {
    // v1 and v2 hold, for each diagonal k = x - y shifted by off, the furthest x reached by the
    // forward and reverse paths; -1 marks unvisited. d stays below max_d, half the total length
    // rounded up.
    const int64_t n = static_cast<int64_t>(a.size()), m = static_cast<int64_t>(b.size());
    const int64_t max_d = (n + m + 1) / 2;
    const int64_t off = max_d, len = 2 * max_d + 2;
    std::vector<int64_t> v1(static_cast<size_t>(len), -1), v2(static_cast<size_t>(len), -1);
    v1[static_cast<size_t>(off + 1)] = 0;
    v2[static_cast<size_t>(off + 1)] = 0;
    const int64_t delta = n - m;
    // When n - m is odd, the paths meet on a forward step, otherwise on a reverse step, so only
    // that direction checks for overlap.
    const bool front = delta % 2 != 0;
    int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    auto V = [](std::vector<int64_t>& v, int64_t i) -> int64_t& { return v[static_cast<size_t>(i)]; };
    for (int64_t d = 0; d < max_d; ++d) {
      // The deadline is checked once per edit distance; breaking falls through to the wholesale
      // replace.
      if (Clock::now() > deadline_) break;
      for (int64_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const int64_t k1o = off + k1;
        // Step down from diagonal k+1 or right from k-1, whichever reached further, then follow
        // the run of equal tokens.
        int64_t x1 = (k1 == -d || (k1 != d && V(v1, k1o - 1) < V(v1, k1o + 1))) ? V(v1, k1o + 1) : V(v1, k1o - 1) + 1;
        int64_t y1 = x1 - k1;
        while (x1 < n && y1 < m && a[static_cast<size_t>(x1)] == b[static_cast<size_t>(y1)]) ++x1, ++y1;
        V(v1, k1o) = x1;
        // A path past the right or bottom edge narrows, by two at that end, the range of diagonals
        // tried from then on.
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const int64_t k2o = off + delta - k1;
          // The reverse path on the mirrored diagonal already covers this x, so the paths overlap
          // and the problem splits at the end of the forward path.
          if (k2o >= 0 && k2o < len && V(v2, k2o) != -1 && x1 >= n - V(v2, k2o)) return Split(a, b, x1, y1);
        }
      }
      for (int64_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const int64_t k2o = off + k2;
        int64_t x2 = (k2 == -d || (k2 != d && V(v2, k2o - 1) < V(v2, k2o + 1))) ? V(v2, k2o + 1) : V(v2, k2o - 1) + 1;
        int64_t y2 = x2 - k2;
        while (x2 < n && y2 < m && a[static_cast<size_t>(n - x2 - 1)] == b[static_cast<size_t>(m - y2 - 1)]) ++x2, ++y2;
        V(v2, k2o) = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const int64_t k1o = off + delta - k2;
          if (k1o >= 0 && k1o < len && V(v1, k1o) != -1) {
            // y1 = x1 - k1, with k1 recovered as k1o - off.
            int64_t x1 = V(v1, k1o), y1 = off + x1 - k1o;
            if (x1 >= n - x2) return Split(a, b, x1, y1);
          }
        }
      }
    }
    // Reached when the deadline breaks the loop, or when the loop runs out.
    return {{Op::Delete, Of(a)}, {Op::Insert, Of(b)}};
  }

  Runs Split(Span a, Span b, int64_t x, int64_t y) {
    // Each half goes back through Main against the same deadline, so a late sub-problem also falls
    // back to a wholesale replace.
    Runs runs = Main(a.first(static_cast<size_t>(x)), b.first(static_cast<size_t>(y)));
    Runs rest = Main(a.subspan(static_cast<size_t>(x)), b.subspan(static_cast<size_t>(y)));
    runs.insert(runs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return runs;
  }

  // Drops empty runs and joins neighbours of one kind.
  static void Compact(Runs& runs) {
    Runs out;
    for (auto& r : runs) {
      if (r.toks.empty()) continue;
      if (!out.empty() && out.back().kind == r.kind)
        Append(out.back().toks, r.toks);
      else
        out.push_back(std::move(r));
    }
    runs = std::move(out);
  }

  // Joins edits between equalities (deletions before insertions), moves
  // their common prefix and suffix into the equalities, and slides single
  // edits sideways where that removes an equality.
  void CleanupMerge(Runs& runs) {
    // An empty trailing equality acts as a sentinel so the last group of edits is flushed; it is
    // removed afterwards if it is still empty.
    runs.push_back({Op::Equal, {}});
    size_t p = 0, n_del = 0, n_ins = 0;
    Toks del, ins;
    while (p < runs.size()) {
      switch (runs[p].kind) {
        case Op::Insert:
          ++n_ins;
          Append(ins, runs[p].toks);
          ++p;
          break;
        case Op::Delete:
          ++n_del;
          Append(del, runs[p].toks);
          ++p;
          break;
        case Op::Equal:
          // Two or more edit runs since the last equality are folded into one Delete and one
          // Insert. For example, Ins a, Del b, Ins c becomes Del b, Ins a c.
          if (n_del + n_ins > 1) {
            if (n_del != 0 && n_ins != 0) {
              if (size_t c = CommonPrefix(ins, del); c != 0) {
                // x is the first edit of the group. A group starts right after an equality or at
                // index 0, so the else branch is the x == 0 case, and the new equality shifts p by
                // one.
                size_t x = p - n_del - n_ins;
                if (x > 0 && runs[x - 1].kind == Op::Equal) {
                  Append(runs[x - 1].toks, Span(ins).first(c));
                } else {
                  runs.insert(runs.begin(), {Op::Equal, Of(Span(ins).first(c))});
                  ++p;
                }
                ins.erase(ins.begin(), ins.begin() + static_cast<ptrdiff_t>(c));
                del.erase(del.begin(), del.begin() + static_cast<ptrdiff_t>(c));
              }
              if (size_t c = CommonSuffix(ins, del); c != 0) {
                // The common suffix moves to the front of the equality that closed the group.
                runs[p].toks = Cat(Span(ins).last(c), runs[p].toks);
                ins.resize(ins.size() - c);
                del.resize(del.size() - c);
              }
            }
            // The group is replaced by at most a Delete and then an Insert, and p ends just past
            // the closing equality.
            size_t start = p - n_del - n_ins;
            runs.erase(runs.begin() + static_cast<ptrdiff_t>(start), runs.begin() + static_cast<ptrdiff_t>(p));
            p = start;
            if (!del.empty()) runs.insert(runs.begin() + static_cast<ptrdiff_t>(p++), {Op::Delete, del});
            if (!ins.empty()) runs.insert(runs.begin() + static_cast<ptrdiff_t>(p++), {Op::Insert, ins});
            ++p;
          } else if (p != 0 && runs[p - 1].kind == Op::Equal) {
            Append(runs[p - 1].toks, runs[p].toks);
            runs.erase(runs.begin() + static_cast<ptrdiff_t>(p));
          } else {
            ++p;
          }
          n_del = n_ins = 0;
          del.clear();
          ins.clear();
          break;
      }
    }
    if (!runs.empty() && runs.back().toks.empty()) runs.pop_back();
    Compact(runs);

    // Second pass: an edit between two equalities is shifted when one neighbour matches the edit's
    // near end, which absorbs that neighbour.
    bool changes = false;
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
      if (runs[i - 1].kind != Op::Equal || runs[i + 1].kind != Op::Equal) continue;
      Toks& prev = runs[i - 1].toks;
      Toks& cur = runs[i].toks;
      Toks& next = runs[i + 1].toks;
      if (prev.size() <= cur.size() && std::equal(prev.begin(), prev.end(), cur.end() - static_cast<ptrdiff_t>(prev.size()))) {
        // A<ins>BA</ins>C -> <ins>AB</ins>AC
        cur = Cat(prev, Span(cur).first(cur.size() - prev.size()));
        next = Cat(prev, next);
        runs.erase(runs.begin() + static_cast<ptrdiff_t>(i - 1));
        changes = true;
      } else if (next.size() <= cur.size() && std::equal(next.begin(), next.end(), cur.begin())) {
        // A<ins>CB</ins>C -> AC<ins>BC</ins>
        Append(prev, next);
        cur = Cat(Span(cur).subspan(next.size()), next);
        runs.erase(runs.begin() + static_cast<ptrdiff_t>(i + 1));
        changes = true;
      }
    }
    // Shifts can make new merges possible, so the whole cleanup repeats until a pass shifts
    // nothing.
    if (changes) CleanupMerge(runs);
  }

  // Folds equalities no longer than the changes on both sides of them into
  // those changes, then aligns edits to blank lines and splits out overlaps
  // between a deletion and the insertion that follows it.
  void CleanupSemantic(Runs& runs) {
    // Lengths are in bytes, not lines. ins1 and del1 are the insert and delete bytes before the
    // last equality, and ins2 and del2 are those after it.
    bool changes = false;
    std::vector<size_t> equalities;
    std::optional<size_t> last_equality;  // bytes of the last equality
    size_t ins1 = 0, del1 = 0, ins2 = 0, del2 = 0;
    for (int64_t p = 0; p < static_cast<int64_t>(runs.size()); ++p) {
      Run& r = runs[static_cast<size_t>(p)];
      if (r.kind == Op::Equal) {
        equalities.push_back(static_cast<size_t>(p));
        ins1 = ins2;
        del1 = del2;
        ins2 = del2 = 0;
        last_equality = Bytes(r.toks);
        continue;
      }
      (r.kind == Op::Insert ? ins2 : del2) += Bytes(r.toks);
      // An equality no longer than the larger edit on each side becomes a Delete plus an Insert of
      // the same text. For example, Del "ab\n" (3), Eq "x\n" (2), Ins "cd\n" (3): 2 <= 3 on both
      // sides, so the equality is folded in. A zero-byte equality is left alone.
      if (last_equality && *last_equality > 0 && *last_equality <= std::max(ins1, del1) &&
          *last_equality <= std::max(ins2, del2)) {
        size_t at = equalities.back();
        Toks text = runs[at].toks;
        // The Delete goes first and the original run becomes the Insert, keeping deletions before
        // insertions.
        runs.insert(runs.begin() + static_cast<ptrdiff_t>(at), {Op::Delete, std::move(text)});
        runs[at + 1].kind = Op::Insert;
        equalities.pop_back();
        if (!equalities.empty()) equalities.pop_back();
        // Scanning resumes after the equality before the previous one, or from the start, with the
        // counters reset, since a fold may make an earlier equality foldable.
        p = equalities.empty() ? -1 : static_cast<int64_t>(equalities.back());
        ins1 = del1 = ins2 = del2 = 0;
        last_equality.reset();
        changes = true;
      }
    }
    if (changes) CleanupMerge(runs);
    // Lossless shifting runs whether or not anything was folded.
    CleanupSemanticLossless(runs);

    // Splits out an overlap between a deletion and the insertion that follows when the overlap
    // covers at least half of either one. For example, Del "a\nb\n", Ins "b\nc\n": o1 is the token
    // "b\n", 2 bytes, half of the deletion's 4, which gives Del "a\n", Eq "b\n", Ins "c\n".
    for (size_t p = 1; p < runs.size(); ++p) {
      if (runs[p - 1].kind != Op::Delete || runs[p].kind != Op::Insert) continue;
      Toks deletion = runs[p - 1].toks, insertion = runs[p].toks;
      size_t o1 = CommonOverlap(deletion, insertion), o2 = CommonOverlap(insertion, deletion);
      double del_half = static_cast<double>(Bytes(deletion)) / 2, ins_half = static_cast<double>(Bytes(insertion)) / 2;
      if (o1 >= o2) {
        double bytes = static_cast<double>(Bytes(Span(insertion).first(o1)));
        if (o1 > 0 && (bytes >= del_half || bytes >= ins_half)) {
          runs.insert(runs.begin() + static_cast<ptrdiff_t>(p), {Op::Equal, Of(Span(insertion).first(o1))});
          runs[p - 1].toks = Of(Span(deletion).first(deletion.size() - o1));
          runs[p + 1].toks = Of(Span(insertion).subspan(o1));
          ++p;
        }
      } else {
        // Here o2 > o1, so o2 is positive. The insertion's end matches the deletion's start, so
        // the Insert comes first and the Delete after the equality.
        double bytes = static_cast<double>(Bytes(Span(deletion).first(o2)));
        if (bytes >= del_half || bytes >= ins_half) {
          runs.insert(runs.begin() + static_cast<ptrdiff_t>(p), {Op::Equal, Of(Span(deletion).first(o2))});
          runs[p - 1] = {Op::Insert, Of(Span(insertion).first(insertion.size() - o2))};
          runs[p + 1] = {Op::Delete, Of(Span(deletion).subspan(o2))};
          ++p;
        }
      }
      // A pair once checked is not checked again; the scan moves on to the runs after it.
      ++p;
    }
    // An overlap that uses up a whole side leaves an empty run, which Compact drops.
    Compact(runs);
  }

  // Slides each edit between two equalities to the position whose
  // boundaries read best (ties go to the later position).
  void CleanupSemanticLossless(Runs& runs) {
    for (size_t p = 1; p + 1 < runs.size(); ++p) {
      if (runs[p - 1].kind != Op::Equal || runs[p + 1].kind != Op::Equal) continue;
      const size_t e1 = runs[p - 1].toks.size(), len = runs[p].toks.size();
      Toks all = runs[p - 1].toks;
      Append(all, runs[p].toks);
      Append(all, runs[p + 1].toks);
      Span s(all);
      size_t at = e1;
      while (at > 0 && s[at - 1] == s[at + len - 1]) --at;
      // Scores both boundaries of the edit at offset i; an empty equality on either side scores 6.
      auto score = [&](size_t i) { return Score(s.first(i), s.subspan(i, len)) + Score(s.subspan(i, len), s.subspan(i + len)); };
      size_t best = at;
      int best_score = score(at);
      // Then the edit slides right one token at a time while its first token equals the token
      // after it, keeping the best score.
      while (at + len < s.size() && s[at] == s[at + len]) {
        ++at;
        if (int sc = score(at); sc >= best_score) {
          best_score = sc;
          best = at;
        }
      }
      // The edit is still at its original position, so nothing changes.
      if (best == e1) continue;
      Toks eq1 = Of(s.first(best)), edit = Of(s.subspan(best, len)), eq2 = Of(s.subspan(best + len));
      runs[p].toks = std::move(edit);
      if (!eq2.empty()) {
        runs[p + 1].toks = std::move(eq2);
      } else {
        runs.erase(runs.begin() + static_cast<ptrdiff_t>(p + 1));
      }
      if (!eq1.empty()) {
        runs[p - 1].toks = std::move(eq1);
      } else {
        // An equality emptied by the shift is removed; --p keeps p on the edit, so the loop moves
        // on to the next run.
        runs.erase(runs.begin() + static_cast<ptrdiff_t>(p - 1));
        --p;
      }
    }
  }

  Clock::time_point deadline_;
  // Keys are views into the input strings; equal lines in either text map to one token.
  std::unordered_map<std::string_view, Tok> ids_;
  // Line text for each token, indexed by token.
  std::vector<std::string_view> lines_;
  Toks a_, b_;
};

}  // namespace

std::vector<Diff> LineDiff(std::string_view a, std::string_view b, std::chrono::milliseconds time_limit) {
  // Full script, with the semantic cleanup.
  return Differ(a, b, time_limit).Script(true);
}

std::vector<Diff> LineDiffRaw(std::string_view a, std::string_view b, std::chrono::milliseconds time_limit) {
  // No semantic cleanup, but Main still runs CleanupMerge, so neighbouring edits are joined and
  // shared edges are moved into equalities.
  return Differ(a, b, time_limit).Script(false);
}

}  // namespace zov::core::linediff
