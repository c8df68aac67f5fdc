/*
 * Converts bytes to lowercase hex and back. BytesToHex writes two table digits per byte;
 * HexToBytes checks every character before it checks the length, so a bad digit is reported ahead
 * of an odd length.
 */
#include "core/base/hex.h"

#include <fmt/format.h>

#include "core/base/error.h"

namespace zov {

std::string BytesToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    // For example, byte 0xab gives 'a' from the high half, then 'b'.
    out[2 * i + 1] = kDigits[b & 0x0f];
  }
  return out;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string HexToBytes(std::string_view hex) {
  for (size_t i = 0; i < hex.size(); ++i) {
    if (HexValue(hex[i]) < 0) {
      auto c = static_cast<unsigned char>(hex[i]);
      // Printable ASCII is quoted in the message; other bytes are shown as two hex digits.
      if (c >= 0x20 && c < 0x7f) {
        throw Error(fmt::format("invalid hex character '{}' at offset {}", hex[i], i));
      }
      throw Error(fmt::format("invalid hex byte 0x{:02x} at offset {}", c, i));
    }
  }
  if (hex.size() % 2 != 0) throw Error(fmt::format("odd length hex string ({} digits)", hex.size()));
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    // Every digit was checked above, so HexValue is never -1 here; e.g. "Ab" gives 10 << 4 | 11 =
    // 0xab.
    out[i] = static_cast<char>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  }
  return out;
}

}  // namespace zov
