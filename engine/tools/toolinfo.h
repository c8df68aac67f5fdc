// The description of one tool as it is offered to a model.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zov::engine::tools {

// Name and description of a tool, its parameters as a JSON-schema properties
// object (parameter name to schema) and the names of the required ones.
struct ToolInfo {
  std::string Name;
  std::string Description;
  nlohmann::json Parameters = nlohmann::json::object();
  std::vector<std::string> Required;
};

// The record's JSON form, keyed by the field names themselves: Name,
// Description, Parameters (keys in byte order at every depth), Required.
nlohmann::ordered_json ToJSON(const ToolInfo& tool);

}  // namespace zov::engine::tools
