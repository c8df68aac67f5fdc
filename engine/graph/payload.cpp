/*
 * Converts payloads between JSON values and their stored canonical text, and reads chosen
 * top-level string fields straight from stored text without building a JSON value. EncodePayload
 * and DecodePayload both accept only an object or null, and both wrap library failures in Error
 * with a fixed prefix. PayloadTexts drives Scanner over the text: it walks the top-level object
 * member by member, decodes the string value of the first occurrence of each wanted key, and skips
 * every other value with Skip. The scanner's cursor is its only state; each step either advances
 * it or returns false, and any false makes PayloadTexts clear every output.
 */
#include "engine/graph/payload.h"

#include <vector>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/cas/cas.h"

namespace zov::engine::graph {

std::string EncodePayload(const nlohmann::json& payload) {
  // Anything else could be stored but never read back as a node.
  if (!payload.is_object() && !payload.is_null()) {
    throw Error(fmt::format("marshaling payload: a payload is a JSON object, not {}", payload.type_name()));
  }
  // Failures of canonicalisation reach the caller with the "marshaling payload" prefix.
  try {
    return core::cas::CanonicalJSON(payload);
  } catch (const std::exception& e) {
    throw Error("marshaling payload", e);
  }
}

nlohmann::json DecodePayload(std::string_view text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    throw Error("unmarshaling payload", e);
  }
  // The text "null" decodes to a JSON null and is returned.
  if (!value.is_object() && !value.is_null()) {
    throw Error(fmt::format("unmarshaling payload: cannot decode a JSON {} into a map", value.type_name()));
  }
  return value;
}

namespace {

// A cursor over JSON text; every step returns false on malformed text.
struct Scanner {
  std::string_view s;
  // Byte offset into s of the next unread character.
  size_t i = 0;

  void Space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Leading whitespace is skipped first, so callers never call Space before punctuation; on a
  // mismatch the cursor stays just past that whitespace.
  bool Eat(char c) {
    Space();
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Reads exactly four hex digits and moves the cursor only on success.
  bool Hex4(uint32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = Hex(s[i + k]);
      if (h < 0) return false;
      v = v << 4 | static_cast<uint32_t>(h);
    }
    i += 4;
    return true;
  }
  // Never receives more than 0x10FFFF: Hex4 yields at most 0xFFFF, and a surrogate pair combines
  // to at most 0x10FFFF.
  static void PutUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  // A string at the cursor, decoded into out unless out is null.
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    for (;;) {
      size_t run = i;
      while (i < s.size() && s[i] != '"' && s[i] != '\\' && static_cast<unsigned char>(s[i]) >= 0x20) ++i;
      if (out) out->append(s.substr(run, i - run));
      // Raw control characters are not allowed inside JSON strings, and reaching the end means the
      // string is unterminated; both are malformed.
      if (i >= s.size() || static_cast<unsigned char>(s[i]) < 0x20) return false;
      if (s[i++] == '"') return true;
      if (i >= s.size()) return false;
      char e = s[i++];
      uint32_t cp = 0;
      switch (e) {
        case '"': case '\\': case '/': cp = static_cast<unsigned char>(e); break;
        case 'b': cp = '\b'; break;
        case 'f': cp = '\f'; break;
        case 'n': cp = '\n'; break;
        case 'r': cp = '\r'; break;
        case 't': cp = '\t'; break;
        case 'u': {
          if (!Hex4(cp)) return false;
          if (cp >= 0xd800 && cp < 0xdc00) {
            uint32_t lo = 0;
            if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
              i += 2;
              if (!Hex4(lo)) return false;
            }
            cp = lo >= 0xdc00 && lo < 0xe000 ? 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00) : 0xfffd;
          } else if (cp >= 0xdc00 && cp < 0xe000) {
            cp = 0xfffd;
          }
          break;
        }
        // Any other escape letter, such as "\x", is malformed.
        default:
          return false;
      }
      if (out) PutUTF8(*out, cp);
    }
  }
  // Any value at the cursor, skipped.
  bool Skip() {
    Space();
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '"') return String(nullptr);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i;
      if (Eat(close)) return true;
      for (;;) {
        if (close == '}' && (!String(nullptr) || !Eat(':'))) return false;
        // Nested values recurse, so the recursion is as deep as the nesting.
        if (!Skip()) return false;
        if (Eat(close)) return true;
        if (!Eat(',')) return false;
      }
    }
    size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\n' && s[i] != '\r')
      ++i;
    return i > start;
  }
};

}  // namespace

void PayloadTexts(std::string_view text, std::initializer_list<std::string_view> keys, std::string* out) {
  const size_t n = keys.size();
  // out must hold keys.size() strings; clearing them first means no earlier value survives a
  // missing key.
  for (size_t k = 0; k < n; ++k) out[k].clear();
  std::vector<bool> found(n, false);
  Scanner sc{text};
  std::string key;
  auto fail = [&] {
    for (size_t k = 0; k < n; ++k) out[k].clear();
  };
  if (!sc.Eat('{')) return fail();
  if (sc.Eat('}')) return;
  for (;;) {
    key.clear();
    if (!sc.String(&key) || !sc.Eat(':')) return fail();
    // k ends equal to n when the key is not one of those wanted.
    size_t k = 0;
    for (std::string_view want : keys) {
      if (want == key) break;
      ++k;
    }
    sc.Space();
    // Only the first occurrence of a wanted key is read. A non-string value still marks the key
    // found, so a later string under the same key is skipped and the value stays empty.
    if (k < n && !found[k]) {
      found[k] = true;
      // The raw character is checked instead of calling String, because String would fail on a
      // non-string value that should just be skipped.
      if (sc.i < text.size() && text[sc.i] == '"') {
        if (!sc.String(&out[k])) return fail();
      } else if (!sc.Skip()) {
        return fail();
      }
    } else if (!sc.Skip()) {
      return fail();
    }
    if (sc.Eat('}')) return;
    if (!sc.Eat(',')) return fail();
  }
}

}  // namespace zov::engine::graph
