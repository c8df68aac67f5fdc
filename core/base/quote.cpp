/*
 * Escapes a string into a double-quoted literal in one pass over its bytes, copying printable
 * ASCII and complete UTF-8 sequences unchanged.
 */
#include "core/base/quote.h"

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace zov {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // A result of 0 means no valid sequence starts here. Only that one byte is escaped, and the
      // scan resumes at the next byte.
      size_t n = UTF8SequenceLength(s, i);
      if (n == 0) {
        out += fmt::format("\\x{:02x}", c);
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Remaining controls and DEL become two lower-case hex digits, e.g. byte 1 as \x01.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace zov
