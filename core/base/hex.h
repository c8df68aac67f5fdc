// Lowercase hexadecimal text of byte strings.
#pragma once

#include <string>
#include <string_view>

namespace zov {

// Two lowercase digits per byte, high half first.
std::string BytesToHex(std::string_view bytes);

// The inverse; accepts upper- and lower-case digits. Throws zov::Error naming
// the first character that is not a digit, or on an odd number of digits.
std::string HexToBytes(std::string_view hex);

}  // namespace zov
