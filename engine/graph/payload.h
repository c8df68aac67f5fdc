// The stored form of payloads and side maps: canonical JSON text in, generic
// JSON values out.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zov::engine::graph {

// Canonical JSON text. Error: "marshaling payload: ...".
std::string EncodePayload(const nlohmann::json& payload);

// A stored payload decoded; it must be a JSON object or null.
// Error: "unmarshaling payload: ...".
nlohmann::json DecodePayload(std::string_view text);

}  // namespace zov::engine::graph
