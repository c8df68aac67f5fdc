/*
 * Table tests for the lexical path helpers, each case checked against the exact string it must
 * produce, plus the escaping rules of Quote.
 */
#include "core/base/lexpath.h"

#include <gtest/gtest.h>

#include "core/base/quote.h"

namespace zov {
namespace {

TEST(LexPathTest, Clean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"/", "/"},           {"a//b/", "a/b"},   {"./a/./b", "a/b"},
      {"a/../..", ".."},  {"/../a", "/a"},      {"a/b/../../c", "c"}, {"../../x/..", "../.."},
      {"/w/app/", "/w/app"}, {"//a", "/a"},     {"..a/b", "..a/b"},
  };
  // Streaming c.in names the failing input in the report.
  for (const auto& c : cases) EXPECT_EQ(lexpath::Clean(c.in), c.want) << c.in;
}

TEST(LexPathTest, BaseDirJoin) {
  EXPECT_EQ(lexpath::Base("/w/my_tool/"), "my_tool");
  EXPECT_EQ(lexpath::Base("/"), "/");
  EXPECT_EQ(lexpath::Base(""), ".");
  EXPECT_EQ(lexpath::Dir("/w/a"), "/w");
  EXPECT_EQ(lexpath::Dir("/a"), "/");
  EXPECT_EQ(lexpath::Dir("a"), ".");
  // Join cleans after concatenating, so the ".." inside the second part cancels "api".
  EXPECT_EQ(lexpath::Join("/w", "api/../web"), "/w/web");
  EXPECT_EQ(lexpath::Join("", "x/"), "x");
  EXPECT_EQ(lexpath::Join("", ""), "");
}

TEST(LexPathTest, Rel) {
  struct Case {
    const char* base;
    const char* targ;
    const char* want;  // null: no relative path
  } cases[] = {
      {"/w", "/w", "."},
      {"/w", "/w/api/main.go", "api/main.go"},
      {"/w/api", "/w/apiary/x", "../apiary/x"},
      {"/w/a/b", "/w", "../.."},
      {"/", "/x", "x"},
      {"a", "b/c", "../b/c"},
      {"/w", "rel", nullptr},
      {"../x", "y", nullptr},
  };
  // For "/w/a/b" against "/w" the base has two elements past the common prefix, hence "../..".
  // With "../x" against "y" the paths diverge at "..", which Rel cannot climb.
  for (const auto& c : cases) {
    auto got = lexpath::Rel(c.base, c.targ);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.base << " " << c.targ;
    } else {
      // value_or turns an unexpected nullopt into a readable mismatch instead of a throw.
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.base << " " << c.targ;
    }
  }
}

TEST(QuoteTest, EscapesLikeGo) {
  EXPECT_EQ(Quote("/w/a"), "\"/w/a\"");
  EXPECT_EQ(Quote("say \"hi\"\\\n"), "\"say \\\"hi\\\"\\\\\\n\"");
  EXPECT_EQ(Quote("caf\xc3\xa9 <&>"), "\"caf\xc3\xa9 <&>\"");
  // A control byte and a lone byte outside valid UTF-8 are both escaped as two hex digits, while
  // the multi-byte sequence in the case above passes through unchanged.
  EXPECT_EQ(Quote(std::string("\x01\xff", 2)), "\"\\x01\\xff\"");
}

}  // namespace
}  // namespace zov
