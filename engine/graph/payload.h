// The stored form of payloads and side maps: canonical JSON text in, generic
// JSON values out.
#pragma once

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

}  // namespace zov::engine::graph
