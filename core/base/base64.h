// Standard Base64 (RFC 4648 alphabet A-Z a-z 0-9 + /, with = padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zov {

// Empty text for no bytes.
std::string Base64Encode(std::string_view bytes);

// The bytes that padded standard Base64 text spells, or nullopt for text that
// is not such Base64. Line feeds and carriage returns are skipped.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zov
