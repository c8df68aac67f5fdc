#include "core/base/trim.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(TrimSpace, AsciiAndUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},                 // no-break space, ideographic space
      {"\xe2\x80\x83y\xc2\x85", "y"},                 // em space, next line
      {"\xe2\x80\x8bz", "\xe2\x80\x8bz"},             // zero-width space is not white space
      {"\xff  ", "\xff"},                             // a bad byte stops the trim
      {"caf\xc3\xa9 ", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Fields, SplitsAtRunsOfWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Fields(""), V{});
  EXPECT_EQ(Fields(" \t\n "), V{});
  EXPECT_EQ(Fields("  Update  api\tin x  "), (V{"Update", "api", "in", "x"}));
  EXPECT_EQ(Fields("a\xc2\xa0" "b\xe2\x80\x83" "c"), (V{"a", "b", "c"}));
  EXPECT_EQ(Fields("\xff \xe2\x80\x8bz"), (V{"\xff", "\xe2\x80\x8bz"}));  // bad bytes and ZWSP are text
}

}  // namespace
}  // namespace zov
