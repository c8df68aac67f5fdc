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

}  // namespace
}  // namespace zov
