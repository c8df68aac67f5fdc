// Change detection for JSON and YAML files: both versions are decoded and
// walked together key path by key path.
//
//   {"b": {"c": true}}  ->  {"b": {"c": false}}   gives JSON_VALUE_CHANGED at "b.c"
//
// Every change carries one file range (the path, points (0, 0)) and exactly
// one symbol, its key path: keys from the top joined by "." (keys holding
// "." are joined unchanged); the top-level value has the empty path. List
// elements get no path of their own: a list that differs in any way is one
// change at the list's path. Results are in a fixed order: within a
// mapping, removed keys first, then the keys of the after version, each
// group sorted byte-wise.
#pragma once

#include <string_view>
#include <vector>

#include "core/detect/change.h"

namespace zov::core::detect {

// Nesting deeper than this is a decoding error, for JSON and YAML alike.
inline constexpr int MaxDecodeDepth = 1000;

// JSON_FIELD_ADDED / JSON_FIELD_REMOVED / JSON_VALUE_CHANGED /
// JSON_ARRAY_CHANGED. Numbers compare as doubles (1 equals 1.0); null is a
// kind of its own; a later duplicate key replaces the earlier one; bytes
// that are not UTF-8 are replaced before decoding. Throws zov::Error
// "parsing before JSON: <cause>" or "parsing after JSON: <cause>" (the
// before version is decoded first).
std::vector<ChangeType> DetectJSONChanges(std::string_view path, std::string_view before, std::string_view after);

// YAML_KEY_ADDED / YAML_KEY_REMOVED / YAML_VALUE_CHANGED, over the first
// document of each version. Scalars are typed by the YAML 1.2 core schema,
// except that only true/True/TRUE/false/False/FALSE are booleans (yes, no,
// on, off stay strings); quoted scalars are strings; timestamps are strings.
// An empty document, and a key without a value, is null: a value appearing
// where there was null is an addition, and the reverse a removal. An integer
// and a float are different kinds (80 -> 80.0 is a change); NaN equals NaN.
// A changed top-level list is reported at "(root)". Inside mappings with a
// non-string key, and between unsigned integers (above the signed range),
// nothing is reported. Throws zov::Error "parsing before YAML: <cause>" or
// "parsing after YAML: <cause>"; duplicate keys and alias expansion beyond
// a size limit are decoding errors.
std::vector<ChangeType> DetectYAMLChanges(std::string_view path, std::string_view before, std::string_view after);

}  // namespace zov::core::detect
