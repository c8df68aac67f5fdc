// Unicode simple case folding: the one-to-one mappings of the Unicode case
// folding data (statuses C and S), so that "K" (U+212A KELVIN SIGN), "k" and
// "K" fold alike and "ß" stays one character.
#pragma once

#include <string_view>

namespace zov {

// The simple case fold of c; c itself when it has none.
char32_t SimpleFold(char32_t c);

// True when a and b are equal after simple case folding of every character.
// Bytes outside valid UTF-8 sequences compare as themselves.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace zov
