#include "engine/graph/payload.h"

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/cas/cas.h"

namespace zov::engine::graph {

std::string EncodePayload(const nlohmann::json& payload) {
  // Anything else could be stored but never read back as a node.
  if (!payload.is_object() && !payload.is_null()) {
    throw Error(fmt::format("marshaling payload: a payload is a JSON object, not {}", payload.type_name()));
  }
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
  if (!value.is_object() && !value.is_null()) {
    throw Error(fmt::format("unmarshaling payload: cannot decode a JSON {} into a map", value.type_name()));
  }
  return value;
}

}  // namespace zov::engine::graph
