// Trimming of white space, Unicode-aware.
#pragma once

#include <string_view>
#include <vector>

namespace zov {

// s without leading and trailing white space: ASCII space, \t \n \v \f \r,
// and the Unicode White_Space characters (U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);

// The pieces of s between runs of the white space of TrimSpace; none for
// blank input.
std::vector<std::string_view> Fields(std::string_view s);

// s without leading and trailing ASCII white space only (space, \t \n \v \f \r),
// for line-based formats that must not touch other characters.
std::string_view TrimASCIISpace(std::string_view s);

}  // namespace zov
