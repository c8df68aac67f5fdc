// Glob patterns over "/"-separated paths, where "**" spans directories.
//
//   *        any run of characters other than "/", empty included
//   ?        one character other than "/"
//   [a-z]    one character of a class ([^...] or [!...] negates), never "/"
//   **       as a whole segment: zero or more whole segments
//            (a/**/b matches a/b and a/x/y/b; elsewhere in a segment, like *)
//   {a,b}    alternatives, which may hold further patterns and braces
//   \c       the character c, literally
//
// A pattern must match the whole path, case-sensitively. A malformed pattern
// (unclosed bracket or brace, trailing backslash, reversed range) matches
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zov::core::glob {

class Pattern {
 public:
  // Compiles once for many matches; never throws.
  explicit Pattern(std::string_view pattern);

  bool Valid() const { return valid_; }
  const std::string& Text() const { return text_; }
  bool Match(std::string_view path) const;

 private:
  enum class Op : uint8_t { Literal, Star, Question, Class, DoubleStar, BraceOpen, AltEnd };
  struct Token {
    Op op;
    char ch = 0;               // Literal
    bool negated = false;      // Class
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // Class, inclusive code points
    std::vector<int> alts;     // BraceOpen: first token of each alternative
    int jump = 0;              // AltEnd: token after the closing brace
  };

  bool ParseSequence(std::string_view p, size_t& i, int depth, bool seg_start);
  bool ParseClass(std::string_view p, size_t& i);
  bool MatchAt(std::string_view s, int ti, size_t ni, std::vector<uint8_t>& memo) const;
  bool ClassMatches(const Token& t, uint32_t cp) const;

  std::string text_;
  std::vector<Token> tokens_;
  bool valid_ = true;
};

// One-off match; prefer Pattern when the same pattern is matched often.
bool Match(std::string_view pattern, std::string_view path);

}  // namespace zov::core::glob
