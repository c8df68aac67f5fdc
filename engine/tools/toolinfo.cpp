/*
 * Builds a ToolInfo's JSON with keys in field order; Parameters, converted from sorted
 * nlohmann::json, keeps byte-ordered keys.
 */
#include "engine/tools/toolinfo.h"

namespace zov::engine::tools {

nlohmann::ordered_json ToJSON(const ToolInfo& tool) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["Name"] = tool.Name;
  out["Description"] = tool.Description;
  out["Parameters"] = nlohmann::ordered_json(tool.Parameters);
  out["Required"] = tool.Required;
  return out;
}

}  // namespace zov::engine::tools
