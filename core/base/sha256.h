// SHA-256 through OpenSSL's libcrypto, which is loaded at the first use:
// most commands never hash with it, and loading it costs every process a
// few milliseconds of relocations.
//
//   std::array<uint8_t, 32> d = Sha256("abc");
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zov {

// Throws zov::Error "loading libcrypto: …" when the library cannot be loaded.
std::array<uint8_t, 32> Sha256(std::string_view bytes);

}  // namespace zov
