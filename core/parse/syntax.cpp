#include "core/parse/syntax.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "core/base/error.h"

namespace zov::core::parse {

Range nodeRange(TSNode node) {
  if (ts_node_is_null(node)) return {};
  TSPoint s = ts_node_start_point(node);
  TSPoint e = ts_node_end_point(node);
  return Range{{s.row, s.column}, {e.row, e.column}};
}

std::string_view NodeType(TSNode node) {
  if (ts_node_is_null(node)) return {};
  const char* t = ts_node_type(node);
  return t ? std::string_view(t) : std::string_view();
}

std::string_view NodeText(TSNode node, std::string_view content) {
  if (ts_node_is_null(node)) return {};
  size_t start = ts_node_start_byte(node);
  size_t end = ts_node_end_byte(node);
  if (start >= content.size() || end <= start) return {};
  if (end > content.size()) end = content.size();
  return content.substr(start, end - start);
}

namespace {

// Length of the Unicode white-space character at s[i], 0 when there is none.
size_t SpaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto at = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (c == 0xC2 && (at("\xC2\x85") || at("\xC2\xA0"))) return 2;
  if (c == 0xE1 && at("\xE1\x9A\x80")) return 3;  // U+1680
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    unsigned char d = static_cast<unsigned char>(s[i + 2]);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && at("\xE2\x81\x9F")) return 3;  // U+205F
  if (c == 0xE3 && at("\xE3\x80\x80")) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends s, 0 when there is none.
size_t SpaceBefore(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); n++) {
    size_t len = SpaceAt(s, s.size() - n);
    if (len == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = SpaceAt(s, 0)) > 0) s.remove_prefix(n);
  while (!s.empty() && (n = SpaceBefore(s)) > 0) s.remove_suffix(n);
  return s;
}

std::optional<TSNode> FirstChildOfType(TSNode node, std::string_view type) {
  std::optional<TSNode> found;
  ForEachChild(node, [&](TSNode child) {
    if (NodeType(child) != type) return true;
    found = child;
    return false;
  });
  return found;
}

std::string_view FirstChildText(TSNode node, std::string_view type, std::string_view content) {
  std::optional<TSNode> child = FirstChildOfType(node, type);
  return child ? NodeText(*child, content) : std::string_view();
}

nlohmann::ordered_json ToJSON(const Range& r) {
  return nlohmann::ordered_json{{"start", {r.Start.Row, r.Start.Column}}, {"end", {r.End.Row, r.End.Column}}};
}

Range RangeFromJSON(const nlohmann::json& j) {
  auto point = [&](const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() ||
        !(*it)[1].is_number_integer()) {
      throw Error(std::string("decoding range: \"") + key + "\" is not a [row, column] pair");
    }
    return Point{(*it)[0].get<int64_t>(), (*it)[1].get<int64_t>()};
  };
  if (!j.is_object()) throw Error("decoding range: not an object");
  return Range{point("start"), point("end")};
}

}  // namespace zov::core::parse
