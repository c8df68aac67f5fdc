/*
 * Converts bytes to and from standard padded Base64. Encoding packs each three bytes into a 24-bit
 * value and emits four 6-bit alphabet indices; a one- or two-byte tail is padded with '='.
 * Decoding strips line breaks, requires a multiple of four characters, maps each character back
 * through a table built from the same alphabet, and rejects any invalid character, misplaced
 * padding or nonzero bits left under the padding.
 */
#include "core/base/base64.h"

#include <array>
#include <cstdint>

namespace zov {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte not in the alphabet maps to -1, including '=', so padding is only accepted where
// Base64Decode expects it.
constexpr std::array<int8_t, 256> DecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four output characters per started group of three: 4 bytes give (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Tail example: "f" (byte 102) gives v = 102<<16, so index v>>18 = 25 is 'Z' and (v>>12)&63 =
    // 32 is 'g', then "==".
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  static constexpr auto kTable = DecodeTable();
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') clean.push_back(c);
  }
  // Checked after stripping line breaks, so "Zm9v\r\nYmFy" counts as 8 characters.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int pad = 0;
    // Padding counts only in the final group; '=' in an earlier group hits the -1 table entry and
    // fails, as "Zg==Zg==" does.
    if (last && clean[i + 3] == '=') pad = clean[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int8_t d = 0;
      // Padded positions contribute zero bits and are not looked up; with pad 2, "Z===" still
      // reads '=' at position 1 and fails.
      if (k < 4 - pad) {
        d = kTable[static_cast<unsigned char>(clean[i + k])];
        if (d < 0) return std::nullopt;
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    // Bits below the last encoded byte must be zero, as in strict decoders.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return std::nullopt;
    // The top 8 of the 24 bits are always a real byte; each padding character drops one byte from
    // the end.
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return out;
}

}  // namespace zov
