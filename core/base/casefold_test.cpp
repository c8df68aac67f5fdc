#include "core/base/casefold.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(CaseFold, SimpleFoldOfCharacters) {
  const struct {
    char32_t in, out;
  } cases[] = {
      {U'A', U'a'}, {U'z', U'z'}, {U'Ä', U'ä'}, {U'Σ', U'σ'}, {U'ς', U'σ'},  // final sigma folds to sigma
      {U'\u212A', U'k'},                                                     // Kelvin sign
      {U'\u017F', U's'},                                                     // long s
      {U'ẞ', U'ß'},                                                          // simple fold keeps one character
      {U'Ǆ', U'ǆ'}, {U'ǅ', U'ǆ'},                                             // title case
      {U'Ā', U'ā'}, {U'ā', U'ā'}, {U'Ž', U'ž'},                              // alternating runs
      {U'Ꭰ', U'Ꭰ'}, {U'ꭰ', U'Ꭰ'},                                             // Cherokee folds to capitals
      {U'𐐀', U'𐐨'}, {U'€', U'€'}, {U'1', U'1'},
  };
  for (const auto& c : cases) EXPECT_EQ(SimpleFold(c.in), c.out) << static_cast<uint32_t>(c.in);
}

TEST(CaseFold, EqualFold) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Ann <ann@example.com>", "ann <ANN@EXAMPLE.COM>", true},
      {"Jürgen", "JÜRGEN", true},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", true},
      {"Kelvin", "\u212Aelvin", true},  // different byte lengths
      {"straße", "STRASSE", false},    // full folding would say equal; simple folding does not
      {"abc", "abcd", false},
      {"", "", true},
      {"\xff", "\xfe", false},  // bad bytes compare as themselves
      {"a\xff", "A\xff", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace zov
