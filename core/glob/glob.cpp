/*
 * Compiles a glob pattern into a flat token list once, then matches paths against it by memoised
 * recursion. The constructor drives a recursive-descent parser (ParseSequence, with ParseClass for
 * brackets). Each brace group becomes a BraceOpen token that lists where each alternative starts,
 * plus AltEnd tokens that jump past the closing brace. A second pass then turns each provisional
 * DoubleStar into Star unless "/" or the end of the pattern follows it. Match allocates a fresh
 * memo table per call, and MatchAt caches each (token, position) result, so each pair is solved
 * once.
 */
#include "core/glob/glob.h"

#include "core/base/utf8.h"

namespace zov::core::glob {

namespace {

// Bounds how deeply ParseSequence recurses on nested braces; a pattern nested deeper than this is
// invalid.
constexpr int kMaxBraceDepth = 64;

// Decodes one character at s[i]; invalid bytes count as one character each.
uint32_t DecodeAt(std::string_view s, size_t i, size_t& len) {
  // The switch rebuilds the code point from the payload bits; for "é" (0xC3 0xA9, len 2), (0xC3 &
  // 0x1f) << 6 is 192, and OR-ing in 0x29 gives 233, U+00E9. Any other length consumes one byte.
  len = UTF8SequenceLength(s, i);
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1f) << 6 | (b(1) & 0x3f);
    case 3: return (b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f);
    case 4: return (b(0) & 0x07) << 18 | (b(1) & 0x3f) << 12 | (b(2) & 0x3f) << 6 | (b(3) & 0x3f);
    default: len = 1; return 0xfffd0000u | b(0);  // never equal to a real code point
  }
}

}  // namespace

Pattern::Pattern(std::string_view pattern) : text_(pattern) {
  size_t i = 0;
  // At depth 0, ',' and '}' are ordinary literals, so "stray}" parses; validity also requires that
  // the whole pattern was consumed.
  valid_ = ParseSequence(pattern, i, 0, true) && i == pattern.size();
  if (!valid_) {
    // Match checks valid_ first, so no partial token list is kept.
    tokens_.clear();
    return;
  }
  // A "**" is a whole segment only when what follows it (through the ends of
  // alternatives) is "/" or the end of the pattern; otherwise it is a "*".
  for (size_t t = 0; t < tokens_.size(); ++t) {
    if (tokens_[t].op != Op::DoubleStar) continue;
    size_t next = t + 1;
    while (next < tokens_.size() && tokens_[next].op == Op::AltEnd) next = static_cast<size_t>(tokens_[next].jump);
    bool seg_end = next == tokens_.size() || (tokens_[next].op == Op::Literal && tokens_[next].ch == '/');
    if (!seg_end) tokens_[t].op = Op::Star;
  }
}

// Appends tokens until the end of input or, inside braces, until a ',' or '}' that is left for the
// caller to consume; seg_start is true at the pattern start, after a literal '/', and at the start
// of an alternative that opens a segment.
bool Pattern::ParseSequence(std::string_view p, size_t& i, int depth, bool seg_start) {
  while (i < p.size()) {
    char c = p[i];
    if (depth > 0 && (c == ',' || c == '}')) return true;
    switch (c) {
      case '\\':
        // A trailing backslash makes the pattern invalid; an escaped '/' is a literal but does not
        // start a segment.
        if (i + 1 >= p.size()) return false;
        tokens_.push_back({.op = Op::Literal, .ch = p[i + 1]});
        i += 2;
        seg_start = false;
        break;
      case '*': {
        size_t stars = 0;
        while (i < p.size() && p[i] == '*') ++i, ++stars;
        // The segment end is settled once the whole pattern is known.
        tokens_.push_back({.op = stars >= 2 && seg_start ? Op::DoubleStar : Op::Star});
        seg_start = false;
        break;
      }
      case '?':
        tokens_.push_back({.op = Op::Question});
        ++i;
        seg_start = false;
        break;
      case '[':
        if (!ParseClass(p, i)) return false;
        seg_start = false;
        break;
      case '{': {
        if (depth + 1 > kMaxBraceDepth) return false;
        // Kept as an index, because push_back may reallocate tokens_.
        size_t open = tokens_.size();
        tokens_.push_back({.op = Op::BraceOpen});
        ++i;
        std::vector<size_t> alt_ends;
        for (;;) {
          // Records the alternative's first token before parsing it; for an empty alternative this
          // is its own AltEnd, which is why "{,x}y" matches "y".
          tokens_[open].alts.push_back(static_cast<int>(tokens_.size()));
          // Every alternative inherits the brace's segment-start state, so "{**,z}/" can yield a
          // DoubleStar.
          if (!ParseSequence(p, i, depth + 1, seg_start)) return false;
          // The nested call ran out of input before reaching ',' or '}'.
          if (i >= p.size()) return false;  // unclosed brace
          alt_ends.push_back(tokens_.size());
          tokens_.push_back({.op = Op::AltEnd});
          // Consumes the ',' or '}' that stopped the nested call.
          if (p[i++] == '}') break;
        }
        // Only now is the index after the group known, so every AltEnd is patched here.
        for (size_t e : alt_ends) tokens_[e].jump = static_cast<int>(tokens_.size());
        seg_start = false;
        break;
      }
      default:
        tokens_.push_back({.op = Op::Literal, .ch = c});
        seg_start = c == '/';
        ++i;
    }
  }
  return true;
}

// Reads one bracket expression into a single Class token of inclusive code-point ranges; a leading
// '^' or '!' negates it, and read_char decodes UTF-8 and honours backslash escapes, so "[é]" is
// one range.
bool Pattern::ParseClass(std::string_view p, size_t& i) {
  Token t{.op = Op::Class};
  ++i;  // '['
  if (i < p.size() && (p[i] == '^' || p[i] == '!')) {
    t.negated = true;
    ++i;
  }
  auto read_char = [&](uint32_t& cp) {
    if (i >= p.size()) return false;
    if (p[i] == '\\') {
      if (++i >= p.size()) return false;
    }
    size_t len;
    cp = DecodeAt(p, i, len);
    i += len;
    return true;
  };
  bool any = false;
  // A ']' right after '[' (or after '^') closes the class at once, leaving it empty, so "[]" and
  // "[^]" are invalid and a literal ']' needs "[\\]]".
  while (i < p.size() && p[i] != ']') {
    uint32_t lo, hi;
    if (!read_char(lo)) return false;
    hi = lo;
    // A '-' makes a range only when something other than ']' follows it, so "[a-]" holds 'a' and
    // '-'.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      // A reversed range such as "[z-a]" is invalid.
      if (!read_char(hi) || hi < lo) return false;
    }
    t.ranges.emplace_back(lo, hi);
    any = true;
  }
  if (i >= p.size() || !any) return false;  // unclosed or empty class
  ++i;                                      // ']'
  tokens_.push_back(std::move(t));
  return true;
}

bool Pattern::ClassMatches(const Token& t, uint32_t cp) const {
  bool in = false;
  for (auto [lo, hi] : t.ranges) {
    if (cp >= lo && cp <= hi) {
      in = true;
      break;
    }
  }
  // Inverts membership for negated classes.
  return in != t.negated;
}

// memo: 0 unknown, 1 no, 2 yes, indexed by token and path position.
bool Pattern::MatchAt(std::string_view s, int ti, size_t ni, std::vector<uint8_t>& memo) const {
  const size_t n = s.size();
  // Succeeding only at the path end enforces whole-path matching.
  if (ti == static_cast<int>(tokens_.size())) return ni == n;
  // Row per token, n+1 columns for positions 0..n; each recursive call uses a larger token index,
  // so no slot is revisited while it is being computed.
  uint8_t& slot = memo[static_cast<size_t>(ti) * (n + 1) + ni];
  if (slot) return slot == 2;
  const Token& t = tokens_[static_cast<size_t>(ti)];
  bool ok = false;
  switch (t.op) {
    case Op::Literal:
      // Compares bytes, so multibyte literals match byte by byte.
      ok = ni < n && s[ni] == t.ch && MatchAt(s, ti + 1, ni + 1, memo);
      break;
    case Op::Question:
    case Op::Class:
      // Never consumes '/'; one code point takes its full UTF-8 length, so "?" matches the two
      // bytes of "é".
      if (ni < n && s[ni] != '/') {
        size_t len;
        uint32_t cp = DecodeAt(s, ni, len);
        ok = (t.op == Op::Question || ClassMatches(t, cp)) && MatchAt(s, ti + 1, ni + len, memo);
      }
      break;
    case Op::Star:
      // Tries the rest at the shortest extension first, then grows by one character, stopping at
      // '/' or the end; for "*.go" against "cmd/main.go" it stops at '/' and fails.
      for (size_t j = ni;;) {
        if (MatchAt(s, ti + 1, j, memo)) {
          ok = true;
          break;
        }
        if (j >= n || s[j] == '/') break;
        size_t len;
        DecodeAt(s, j, len);
        j += len;
      }
      break;
    case Op::DoubleStar: {
      const bool slash_follows = static_cast<size_t>(ti) + 1 < tokens_.size() &&
                                 tokens_[static_cast<size_t>(ti) + 1].op == Op::Literal &&
                                 tokens_[static_cast<size_t>(ti) + 1].ch == '/';
      if (slash_follows) {
        // Zero segments (skip the slash too), or everything up to any later slash.
        ok = MatchAt(s, ti + 2, ni, memo);
        // Otherwise the rest resumes just after any later '/'; for "a/x/y/b" the slashes after x
        // and after y are both tried.
        for (size_t j = ni; !ok && j < n; ++j) {
          if (s[j] == '/') ok = MatchAt(s, ti + 2, j + 1, memo);
        }
      } else {
        // With no slash after it, "**" may swallow any suffix, slashes included, up to j == n.
        for (size_t j = ni; !ok && j <= n; ++j) ok = MatchAt(s, ti + 1, j, memo);
      }
      break;
    }
    case Op::BraceOpen:
      // Each alternative ends in an AltEnd that continues with the rest of the pattern, so a
      // failing rest makes the next alternative be tried.
      for (int alt : t.alts) {
        if (MatchAt(s, alt, ni, memo)) {
          ok = true;
          break;
        }
      }
      break;
    case Op::AltEnd:
      ok = MatchAt(s, t.jump, ni, memo);
      break;
  }
  slot = ok ? 2 : 1;
  return ok;
}

bool Pattern::Match(std::string_view path) const {
  if (!valid_) return false;
  // Rows cover tokens plus one; 10 tokens and a 20-byte path give 11 × 21 = 231 bytes. A fresh
  // table means Match keeps no state between calls.
  std::vector<uint8_t> memo((tokens_.size() + 1) * (path.size() + 1), 0);
  return MatchAt(path, 0, 0, memo);
}

// Parses the pattern again on each call.
bool Match(std::string_view pattern, std::string_view path) { return Pattern(pattern).Match(path); }

}  // namespace zov::core::glob
