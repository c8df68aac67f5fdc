/*
 * Compares two JSON documents and reports field-level differences as changes of a single file.
 * Each side is decoded after invalid UTF-8 is replaced and a text scan limits nesting; then
 * compareJSON walks both trees from the root, building a dotted key path. Objects are compared key
 * by key and recursed into, while arrays, scalars and type mismatches are reported once at their
 * own path without descending. Every change carries that path as its one symbol.
 */
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/utf8.h"
#include "core/detect/structured.h"

namespace zov::core::detect {

namespace {

using nlohmann::json;

// The decoder itself does not recurse, but comparing and destroying values
// does; so nesting is checked on the text first.
void CheckDepth(std::string_view text) {
  // Counts bracket depth outside strings; a backslash skips the next byte so an escaped quote does
  // not end the string. Were the limit 2, "[[[" would throw at the third bracket. Closers only
  // decrement, leaving unbalanced text for the parser to reject.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MaxDecodeDepth) {
        throw Error("nesting deeper than " + std::to_string(MaxDecodeDepth) + " levels");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// Any exception from conversion, the depth check or parsing is rethrown as zov::Error with the
// given context, so callers see a single error type.
json Decode(std::string_view content, const char* context) {
  try {
    std::string text = ToValidUTF8(content);
    CheckDepth(text);
    return json::parse(text);
  } catch (const std::exception& e) {
    throw Error(context, e);
  }
}

enum class Kind { Null, Bool, Number, String, List, Map };

// Integer, unsigned and float values all map to Number; any remaining type is treated as Map.
Kind KindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return Kind::Null;
    case json::value_t::boolean: return Kind::Bool;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return Kind::Number;
    case json::value_t::string: return Kind::String;
    case json::value_t::array: return Kind::List;
    default: return Kind::Map;
  }
}

bool DeepEqual(const json& a, const json& b) {
  Kind k = KindOf(a);
  if (k != KindOf(b)) return false;
  switch (k) {
    case Kind::Null: return true;
    case Kind::Bool: return a.get<bool>() == b.get<bool>();
    // Numbers compare by value as double, so 1 and 1.0 are equal.
    case Kind::Number: return a.get<double>() == b.get<double>();
    case Kind::String: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Kind::List: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!DeepEqual(a[i], b[i])) return false;
      }
      return true;
    }
    case Kind::Map: {
      // Equal sizes plus every key of a found in b with an equal value means both key sets match.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !DeepEqual(*it, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

void Add(std::vector<ChangeType>& out, std::string_view category, std::string_view file, std::string keyPath) {
  ChangeType c = NewFileChange(category, file);
  c.Evidence.Symbols.push_back(std::move(keyPath));
  out.push_back(std::move(c));
}

// At the root a key stands alone, so {"a":{"b":1}} yields the path "a.b".
std::string Child(const std::string& keyPath, const std::string& key) {
  return keyPath.empty() ? key : keyPath + "." + key;
}

void compareJSON(const std::string& keyPath, const json& before, const json& after, std::string_view file,
                 std::vector<ChangeType>& out) {
  Kind k = KindOf(before);
  // A type change, such as 1 to "1" or null to {}, is one JSON_VALUE_CHANGED and stops the
  // descent.
  if (k != KindOf(after)) {
    Add(out, JSON_VALUE_CHANGED, file, keyPath);
    return;
  }
  switch (k) {
    case Kind::Null: return;
    case Kind::Bool:
    case Kind::Number:
    case Kind::String:
      if (!DeepEqual(before, after)) Add(out, JSON_VALUE_CHANGED, file, keyPath);
      return;
    // Arrays are not compared element by element; any difference reports the whole array once at
    // its path.
    case Kind::List:
      if (!DeepEqual(before, after)) Add(out, JSON_ARRAY_CHANGED, file, keyPath);
      return;
    case Kind::Map:
      // nlohmann::json objects iterate in key order, so the result order is fixed.
      for (auto it = before.begin(); it != before.end(); ++it) {
        // All removals of an object come first, then additions and nested changes in after's key
        // order: {"a":1,"c":2} to {"b":1,"c":3} gives removed a, added b, changed c.
        if (!after.contains(it.key())) Add(out, JSON_FIELD_REMOVED, file, Child(keyPath, it.key()));
      }
      for (auto it = after.begin(); it != after.end(); ++it) {
        auto old = before.find(it.key());
        if (old == before.end()) {
          Add(out, JSON_FIELD_ADDED, file, Child(keyPath, it.key()));
        } else {
          compareJSON(Child(keyPath, it.key()), *old, *it, file, out);
        }
      }
      return;
  }
}

}  // namespace

// Both sides are decoded before any comparison, so an invalid after text throws with its own
// context and no partial result is returned.
std::vector<ChangeType> DetectJSONChanges(std::string_view path, std::string_view before, std::string_view after) {
  json b = Decode(before, "parsing before JSON");
  json a = Decode(after, "parsing after JSON");
  std::vector<ChangeType> out;
  compareJSON("", b, a, path, out);
  return out;
}

}  // namespace zov::core::detect
