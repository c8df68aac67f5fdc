/*
 * Trims and splits text at white space. Each character is decoded with UTF8SequenceLength and
 * Decode and tested against a fixed list of white-space code points. A byte that begins no valid
 * sequence is treated as text, so it stops trimming and stays inside a field.
 */
#include "core/base/trim.h"

#include <cstdint>

#include "core/base/utf8.h"

namespace zov {

namespace {

bool IsSpaceCodePoint(uint32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// n must be the length UTF8SequenceLength gave for i. The lead byte keeps 7, 5, 4 or 3 payload
// bits, and each following byte keeps 6.
uint32_t Decode(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1f) << 6 | (b(1) & 0x3f);
    case 3: return (b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3f) << 12 | (b(2) & 0x3f) << 6 | (b(3) & 0x3f);
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = UTF8SequenceLength(s, start);
    if (n == 0 || !IsSpaceCodePoint(Decode(s, start, n))) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xc0) == 0x80 && end - k < 4) --k;
    size_t n = UTF8SequenceLength(s, k);
    // At most three continuation bytes are crossed. If the sequence found at k does not end
    // exactly at end, the tail is not one valid character and trimming stops.
    if (n != end - k || !IsSpaceCodePoint(Decode(s, k, n))) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t n = UTF8SequenceLength(s, i);
    bool space = n != 0 && IsSpaceCodePoint(Decode(s, i, n));
    // A bad byte counts as one byte of text, so the loop always advances.
    if (n == 0) n = 1;
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view TrimASCIISpace(std::string_view s) {
  // The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace zov
