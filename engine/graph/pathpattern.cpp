// The path patterns of gc.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/gc.h"

namespace zov::engine::graph {

namespace {

// One UTF-8 character of s at i, advancing i; a byte that starts no valid
// sequence stands for itself.
char32_t NextChar(std::string_view s, size_t& i) {
  // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
  // gives 3 and 11110xxx gives 4; a continuation byte or any other byte gives 0 and is then taken
  // as a single character.
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A lone byte, or a sequence cut short by the end of s, becomes the byte's own value and
  // consumes one byte only.
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return b;
  }
  // The mask 0x7F >> len keeps the lead byte's payload bits (0x1F for len 2, 0x0F for 3, 0x07 for
  // 4); for "é" (C3 A9) cp starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    // A byte that is not 10xxxxxx abandons the sequence; only the lead byte is consumed, so the
    // next call reads the offending byte afresh.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

// One pattern element: ch is read only for Literal, while negated and ranges are read only for
// Class.
struct Token {
  enum Op : uint8_t { Literal, Any, Star, Class } op;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// A class bound: a character, or an escaped one; "-" and "]" must be escaped.
bool ClassChar(std::string_view p, size_t& i, char32_t& out) {
  if (i >= p.size()) return false;
  // A bare "-" or "]" cannot start a bound, so "[a-]" and "[]" are malformed rather than matching
  // those characters.
  if (p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return false;
  }
  out = NextChar(p, i);
  return true;
}

// The tokens of a rule-A pattern; false when it is malformed.
bool Tokenize(std::string_view p, std::vector<Token>& out) {
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '*') {
      ++i;
      // Runs of stars collapse into one token, since "**" inside a rule-A pattern matches the same
      // texts as "*".
      if (out.empty() || out.back().op != Token::Star) out.push_back({Token::Star});
    } else if (c == '?') {
      ++i;
      out.push_back({Token::Any});
    } else if (c == '\\') {
      ++i;
      if (i >= p.size()) return false;
      out.push_back({Token::Literal, NextChar(p, i)});
    } else if (c == '[') {
      ++i;
      Token t{Token::Class};
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      for (;;) {
        // "]" closes the class only once it holds a bound, and running off the end makes ClassChar
        // fail, so an unterminated class makes the whole pattern malformed.
        if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        char32_t lo = 0, hi = 0;
        if (!ClassChar(p, i, lo)) return false;
        hi = lo;
        // "a-z" becomes the range (a, z); a single character c becomes (c, c).
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!ClassChar(p, i, hi)) return false;
        }
        t.ranges.emplace_back(lo, hi);
      }
      out.push_back(std::move(t));
    } else {
      out.push_back({Token::Literal, NextChar(p, i)});
    }
  }
  return true;
}

bool ClassMatches(const Token& t, char32_t c) {
  bool in = false;
  for (const auto& [lo, hi] : t.ranges) {
    if (lo <= c && c <= hi) in = true;
  }
  // Negation flips membership: for "[^a-c]" and 'b', in is true, so the class fails.
  return in != t.negated;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view path) {
  std::vector<Token> tokens;
  // A malformed pattern matches no path.
  if (!Tokenize(pattern, tokens)) return false;
  std::vector<char32_t> text;
  // The path is decoded to characters so that "?" consumes one character, not one byte.
  for (size_t i = 0; i < path.size();) text.push_back(NextChar(path, i));

  // can[t][n]: tokens from t match text from n; filled from the back.
  const size_t T = tokens.size(), N = text.size();
  std::vector<uint8_t> can((T + 1) * (N + 1), 0);
  auto at = [&](size_t t, size_t n) -> uint8_t& { return can[t * (N + 1) + n]; };
  // Past the last token only the empty rest of the text matches, so the rest of row T stays 0.
  at(T, N) = 1;
  // Both loops run backwards, so at(t + 1, ·) and at(t, n + 1) are already filled when at(t, n) is
  // computed.
  for (size_t t = T; t-- > 0;) {
    const Token& tok = tokens[t];
    for (size_t n = N + 1; n-- > 0;) {
      bool ok = false;
      switch (tok.op) {
        case Token::Star:
          // A star either matches nothing or consumes one character and stays; it never consumes
          // "/", so "*.go" fails on "a/b.go".
          ok = at(t + 1, n) || (n < N && text[n] != '/' && at(t, n + 1));
          break;
        case Token::Any:
          ok = n < N && text[n] != '/' && at(t + 1, n + 1);
          break;
        case Token::Literal:
          ok = n < N && text[n] == tok.ch && at(t + 1, n + 1);
          break;
        case Token::Class:
          ok = n < N && ClassMatches(tok, text[n]) && at(t + 1, n + 1);
          break;
      }
      at(t, n) = ok;
    }
  }
  return at(0, 0);
}

bool MatchGlob(std::string_view pattern, std::string_view path) {
  if (pattern == "**") return true;
  if (pattern.size() > 3 && EndsWith(pattern, "/**")) {
    std::string dir(pattern.substr(0, pattern.size() - 3));
    return StartsWith(path, dir + "/");
  }
  if (pattern.size() > 3 && StartsWith(pattern, "**/")) {
    std::string_view tail = pattern.substr(3);
    if (path == tail || EndsWith(path, "/" + std::string(tail))) return true;
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (MatchWildcard(tail, last)) return true;
  }
  for (size_t pos = pattern.find("/**/"); pos != std::string_view::npos; pos = pattern.find("/**/", pos + 1)) {
    std::string before(pattern.substr(0, pos));
    std::string_view after = pattern.substr(pos + 4);
    if (!StartsWith(path, before + "/")) continue;
    for (size_t k = before.size(); k < path.size(); ++k) {
      if (path[k] != '/') continue;
      std::string_view rest = path.substr(k + 1);
      if (MatchWildcard(after, rest) || MatchGlob(after, rest)) return true;
    }
  }
  return false;
}

bool MatchesKeepPattern(const std::vector<std::string>& patterns, std::string_view path) {
  for (const auto& p : patterns) {
    if (MatchWildcard(p, path) || MatchGlob(p, path)) return true;
  }
  return false;
}

bool MatchesAnyPattern(const std::vector<std::string>& patterns, std::string_view path) {
  for (const auto& p : patterns) {
    // Plain equality lets a path such as "data[1].csv", which rule A reads as a class, still match
    // itself.
    if (p == path || MatchWildcard(p, path) || MatchGlob(p, path)) return true;
  }
  return false;
}

}  // namespace zov::engine::graph
