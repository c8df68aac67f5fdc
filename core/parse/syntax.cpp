/*
 * Defines the node helpers declared in syntax.h, each of which returns an empty result for a null
 * node, plus the JSON form of a Range. RangeFromJSON is the strict inverse of ToJSON: it accepts
 * only an object holding two-integer arrays under "start" and "end", and throws zov::Error for
 * anything else.
 */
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
  // A node that starts at or past the end of content, or that is empty, gives empty text. A node
  // running past the end is cut: bytes 5 to 12 of a 10-byte content give the 5 bytes from 5 to 10.
  if (start >= content.size() || end <= start) return {};
  if (end > content.size()) end = content.size();
  return content.substr(start, end - start);
}

std::optional<TSNode> FirstChildOfType(TSNode node, std::string_view type) {
  std::optional<TSNode> found;
  ForEachChild(node, [&](TSNode child) {
    if (NodeType(child) != type) return true;
    found = child;
    // Returning false stops ForEachChild at the first match.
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
    // get<int64_t> is safe to call here, because both elements were checked to be integers above.
    return Point{(*it)[0].get<int64_t>(), (*it)[1].get<int64_t>()};
  };
  if (!j.is_object()) throw Error("decoding range: not an object");
  return Range{point("start"), point("end")};
}

}  // namespace zov::core::parse
