#include "core/base/utf8.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(UTF8, ReplacesEachBadByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
      {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},               // truncated three-byte sequence
      {"\xed\xa0\x80", std::string(3, 'x')},                      // surrogate: three bad bytes
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                   // overlong slash
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  cases[4].want = "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd";
  for (const auto& c : cases) {
    EXPECT_EQ(ToValidUTF8(c.in), c.want) << c.in;
    EXPECT_EQ(IsValidUTF8(c.in), c.in == c.want) << c.in;
  }
}

TEST(UTF8, CutsAtCharacterBoundaries) {
  std::string s = "ab\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a b é € 😀
  struct Case {
    size_t max;
    size_t want;
  } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 7}, {10, 7}, {11, 11}, {50, 11}};
  for (const auto& c : cases) EXPECT_EQ(CutUTF8(s, c.max).size(), c.want) << c.max;
  // Invalid bytes are not characters to protect: they are cut like ASCII.
  EXPECT_EQ(CutUTF8("a\xff\xff", 2), "a\xff");
}

}  // namespace
}  // namespace zov
