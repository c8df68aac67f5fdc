// Intent sentence templates: a pattern with placeholders, the conditions
// under which it fits a cluster, a priority and a base confidence.
//
//   const Template& t = DefaultTemplates()[1];       // "add_single_function"
//   if (MatchTemplate(t, cluster))
//     RenderTemplate(t.Pattern, ExtractVariables(cluster, {"core"}));  // "Add parse in core"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/intent/cluster.h"

namespace zov::core::intent {

// Absent, an integer, a double or a string.
using ConditionValue = std::variant<std::monostate, int64_t, double, std::string>;

// One test on a cluster.
struct MatchCondition {
  // "has_category", "category_count", "has_tag" or "cluster_type"; any other never holds.
  std::string Type;
  std::string Category;    // for "has_category" and "category_count"
  std::string Comparator;  // for "category_count": "eq", "gt", "lt", "gte" or "lte"
  // The count to compare with (integers as they are, doubles truncated
  // toward zero, anything else 0), the tag, or the cluster type.
  ConditionValue Value;
};

struct Template {
  std::string ID;       // also the Template of the candidates made from it
  std::string Pattern;  // sentence with placeholders such as "{module}"
  std::vector<MatchCondition> Conditions;  // all must hold; none always matches
  int64_t Priority = 0;                    // higher is tried first
  double BaseConfidence = 0;
};

// The values of the sixteen placeholders; empty when not found.
struct TemplateVariables {
  std::string Module;          // {module}
  std::string Area;            // {area}
  std::string FunctionName;    // {functionName}
  std::string Functions;       // {functions}
  std::string OldName;         // {oldName}
  std::string NewName;         // {newName}
  std::string FileName;        // {fileName}
  std::string ConfigField;     // {configField}
  std::string DependencyName;  // {dependencyName}
  std::string Version;         // {version}
  std::string SchemaField;     // {schemaField}
  std::string SchemaEntity;    // {schemaEntity}
  std::string MigrationName;   // {migrationName}
  std::string Permission;      // {permission}, never extracted
  std::string Flow;            // {flow}, never extracted
  std::string Setting;         // {setting}
};

// The 36 built-in templates in their order of trial: by descending priority,
// ties in the order listed here. Built on first use, read-only afterwards.
const std::vector<Template>& DefaultTemplates();

// True when every condition holds (none: always).
bool MatchTemplate(const Template& t, const ChangeCluster& cluster);

// The placeholder values for a cluster. Module falls back to moduleNames[0]
// and then "General".
TemplateVariables ExtractVariables(const ChangeCluster& cluster, const std::vector<std::string>& moduleNames);

// The pattern with every non-empty placeholder filled, leftover "{...}"
// removed and white space collapsed to single spaces.
std::string RenderTemplate(std::string_view pattern, const TemplateVariables& vars);

// {"id", "pattern", "conditions", "priority", "baseConfidence"};
// a condition is {"type", "category", "comparator", "value"} (null when absent).
nlohmann::ordered_json ToJSON(const Template& t);
nlohmann::ordered_json ToJSON(const MatchCondition& c);

}  // namespace zov::core::intent
