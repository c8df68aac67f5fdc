// The stored form of payloads and side maps: canonical JSON text in, generic
// JSON values out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zov::engine::graph {

// Canonical JSON text of a payload, which must be a JSON object or null.
// Error: "marshaling payload: ...".
std::string EncodePayload(const nlohmann::json& payload);

// A stored payload decoded; it must be a JSON object or null. Numbers are
// those of the canonical text: integral ones come back as JSON integers,
// which compare equal to the doubles they stand for, others as doubles.
// Error: "unmarshaling payload: ...".
nlohmann::json DecodePayload(std::string_view text);

// The text values at the given top-level keys of a stored payload, read
// without building a JSON value: out[i] for keys[i], empty when missing or
// not text (the first of repeated keys counts). Text that is no JSON object
// leaves every value empty.
void PayloadTexts(std::string_view text, std::initializer_list<std::string_view> keys, std::string* out);

// A payload's text value at key; empty when missing or not text.
inline std::string PayloadText(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A payload's numeric value at key truncated to an integer (JSON numbers
// come back as doubles); 0 when missing or not a number.
inline int64_t PayloadInt(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return 0;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return 0;
  if (!it->is_number_float()) return it->get<int64_t>();
  double d = it->get<double>();
  // Out of range would be undefined behaviour; no stored time gets there.
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<int64_t>(d);
}

}  // namespace zov::engine::graph
