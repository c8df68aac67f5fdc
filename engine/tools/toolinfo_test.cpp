/*
 * Checks ToJSON's compact output. Top-level keys follow field order (Name, Description,
 * Parameters, Required), while the schema given as path then limit comes out sorted with limit
 * first.
 */
#include "engine/tools/toolinfo.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace zov::engine::tools {
namespace {

TEST(ToolInfo, JSONUsesFieldNamesAndSortedSchemaKeys) {
  ToolInfo tool{.Name = "view",
                .Description = "Show a file",
                .Parameters = nlohmann::json::parse(R"({"path":{"type":"string"},"limit":{"type":"integer"}})"),
                .Required = {"path"}};
  EXPECT_EQ(CompactJSON(ToJSON(tool)),
            R"({"Name":"view","Description":"Show a file","Parameters":{"limit":{"type":"integer"},)"
            R"("path":{"type":"string"}},"Required":["path"]})");
}

}  // namespace
}  // namespace zov::engine::tools
