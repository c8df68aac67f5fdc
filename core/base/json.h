// JSON text whose form is fixed: the string and number forms shared by the
// canonical writer and the indented writer, and the indented writer itself.
//
// nlohmann::json reads and builds values; these functions write them where
// the bytes matter (identifiers, files read by peers, golden output).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zov {

// Appends s as a JSON string: quotes and backslashes escaped; \b \f \n \r \t;
// other controls as \u00xx; <, >, & as \u003c \u003e \u0026; U+2028 and
// U+2029 escaped; every byte outside a valid UTF-8 sequence replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

// Appends d in ECMAScript Number-to-String form (shortest round-trip digits,
// exponent form below 1e-6 and from 1e21), except that -0 is written "-0".
// Throws zov::Error for NaN and infinities, which have no JSON form.
void AppendJSONNumber(std::string& out, double d);

// Indented JSON as Go's encoder writes it: two spaces per level,
// "key": value, objects in the value's own key order, empty containers as
// {} and [], integers exactly, other numbers as AppendJSONNumber. No final
// newline. Throws zov::Error for values with no JSON form.
std::string IndentedJSON(const nlohmann::ordered_json& value);
std::string IndentedJSON(const nlohmann::json& value);

// The same writer without white space.
std::string CompactJSON(const nlohmann::ordered_json& value);
std::string CompactJSON(const nlohmann::json& value);

}  // namespace zov
