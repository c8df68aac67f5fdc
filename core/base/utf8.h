// UTF-8 helpers: validation, replacement of bad bytes and cuts at character
// boundaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zov {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the byte
// at i does not begin one (overlong forms, surrogates and code points above
// U+10FFFF are invalid, as are truncated sequences).
size_t UTF8SequenceLength(std::string_view s, size_t i);

bool IsValidUTF8(std::string_view s);

// A copy in which every byte that is not part of a valid sequence is
// replaced by U+FFFD (one replacement per bad byte).
std::string ToValidUTF8(std::string_view s);

// The longest prefix of s of at most max_bytes bytes that does not end inside
// a multi-byte character.
std::string_view CutUTF8(std::string_view s, size_t max_bytes);

}  // namespace zov
