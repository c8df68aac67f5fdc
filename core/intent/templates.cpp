/*
 * Defines the built-in intent templates and the steps that turn one into a sentence. MatchTemplate
 * passes a cluster only when every condition of a template holds. ExtractVariables draws module,
 * names, config fields, dependency and schema details from the cluster's signals in cluster order.
 * RenderTemplate fills the pattern's placeholders, drops those left unfilled, and rejoins the
 * words. The list is built once on first use and shared read-only afterwards.
 */
#include "core/intent/templates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <re2/re2.h>

#include "core/base/casefold.h"
#include "core/base/trim.h"
#include "core/detect/categories.h"

namespace zov::core::intent {

namespace {

namespace d = detect;

// Builders for the four condition kinds. Fields not used by a kind are left empty.
MatchCondition HasCategory(std::string_view c) { return {"has_category", std::string(c), "", {}}; }
MatchCondition CountIs(std::string_view c, std::string_view cmp, int64_t n) {
  return {"category_count", std::string(c), std::string(cmp), n};
}
MatchCondition HasTag(std::string_view tag) { return {"has_tag", "", "", std::string(tag)}; }
MatchCondition ClusterTypeIs(std::string_view t) { return {"cluster_type", "", "", std::string(t)}; }

// Each entry lists id, pattern, conditions, priority and base confidence. Order matters: equal
// priorities are tried in list order, as remove_schema_field before add_schema_field.
// generic_update has no conditions, so it matches every cluster.
std::vector<Template> BuildDefaultTemplates() {
  using V = std::vector<MatchCondition>;
  return {
      {"rename_function", "Rename {oldName} to {newName} in {module}", V{HasCategory(d::FUNCTION_RENAMED)}, 100, 0.95},
      {"add_single_function", "Add {functionName} in {module}",
       V{CountIs(d::FUNCTION_ADDED, "eq", 1), CountIs(d::FUNCTION_REMOVED, "eq", 0)}, 95, 0.92},
      {"remove_single_function", "Remove {functionName} from {module}",
       V{CountIs(d::FUNCTION_REMOVED, "eq", 1), CountIs(d::FUNCTION_ADDED, "eq", 0)}, 95, 0.92},
      {"add_multiple_functions", "Add {functions} in {module}",
       V{CountIs(d::FUNCTION_ADDED, "gt", 1), CountIs(d::FUNCTION_REMOVED, "eq", 0)}, 90, 0.9},
      {"add_migration", "Add database migration for {migrationName}", V{HasCategory(d::MIGRATION_ADDED)}, 88, 0.92},
      {"refactor_functions", "Refactor {functions} in {module}",
       V{HasCategory(d::FUNCTION_ADDED), HasCategory(d::FUNCTION_REMOVED)}, 85, 0.88},
      {"remove_schema_field", "Remove {schemaField} from {schemaEntity}", V{HasCategory(d::SCHEMA_FIELD_REMOVED)}, 82,
       0.9},
      {"add_schema_field", "Add {schemaField} to {schemaEntity}", V{HasCategory(d::SCHEMA_FIELD_ADDED)}, 82, 0.9},
      {"update_api_parameters", "Update {functionName} parameters in {module}", V{HasCategory(d::PARAMETER_ADDED)}, 80,
       0.85},
      {"update_api_parameters_removed", "Update {functionName} parameters in {module}",
       V{HasCategory(d::PARAMETER_REMOVED)}, 80, 0.85},
      {"update_schema_field", "Update {schemaField} in {schemaEntity}", V{HasCategory(d::SCHEMA_FIELD_CHANGED)}, 80,
       0.88},
      {"update_credential", "Update {configField} credential in {module}", V{HasCategory(d::CREDENTIAL_CHANGED)}, 78,
       0.88},
      {"update_auth_flow", "Update authentication flow in {module}",
       V{HasTag("security"), HasCategory(d::FUNCTION_BODY_CHANGED)}, 76, 0.85},
      {"remove_dependency", "Remove {dependencyName} dependency",
       V{CountIs(d::DEPENDENCY_REMOVED, "eq", 1), CountIs(d::DEPENDENCY_ADDED, "eq", 0)}, 75, 0.9},
      {"update_api_surface", "Update API in {module}", V{HasCategory(d::API_SURFACE_CHANGED)}, 75, 0.8},
      {"add_dependency", "Add {dependencyName} dependency",
       V{CountIs(d::DEPENDENCY_ADDED, "eq", 1), CountIs(d::DEPENDENCY_REMOVED, "eq", 0)}, 75, 0.9},
      {"update_dependency", "Update {dependencyName} to {version}", V{CountIs(d::DEPENDENCY_UPDATED, "eq", 1)}, 75,
       0.9},
      {"update_permissions", "Update permission checks in {module}", V{HasTag("security")}, 74, 0.82},
      {"toggle_feature_flag", "Toggle {configField} feature flag in {module}", V{HasCategory(d::FEATURE_FLAG_CHANGED)},
       72, 0.85},
      {"update_dependencies", "Update dependencies in {module}", V{CountIs(d::DEPENDENCY_UPDATED, "gt", 1)}, 70, 0.85},
      {"update_limit", "Update {configField} limit in {module}", V{HasCategory(d::LIMIT_CHANGED)}, 68, 0.8},
      {"update_timeout", "Update {configField} timeout in {module}", V{HasCategory(d::TIMEOUT_CHANGED)}, 68, 0.8},
      {"update_endpoint", "Update {configField} endpoint in {module}", V{HasCategory(d::ENDPOINT_CHANGED)}, 67, 0.8},
      {"modify_function", "Modify {functionName} in {module}", V{HasCategory(d::FUNCTION_BODY_CHANGED)}, 65, 0.75},
      {"update_retry_config", "Update retry configuration in {module}", V{HasCategory(d::RETRY_CONFIG_CHANGED)}, 65,
       0.78},
      {"update_imports", "Update imports in {module}", V{HasCategory(d::IMPORT_ADDED)}, 60, 0.7},
      {"modify_condition", "Modify condition in {area}", V{HasCategory(d::CONDITION_CHANGED)}, 55, 0.65},
      {"remove_file", "Remove {fileName}", V{HasCategory(d::FILE_DELETED)}, 50, 0.8},
      {"add_file", "Add {fileName}", V{HasCategory(d::FILE_ADDED)}, 50, 0.8},
      {"update_constant", "Update constant in {area}", V{HasCategory(d::CONSTANT_UPDATED)}, 50, 0.6},
      {"update_yaml_config", "Update {configField} in {fileName}", V{HasCategory(d::YAML_VALUE_CHANGED)}, 45, 0.55},
      {"update_json_config", "Update {configField} in {fileName}", V{HasCategory(d::JSON_VALUE_CHANGED)}, 45, 0.55},
      {"update_tests", "Update tests for {area}", V{ClusterTypeIs("test")}, 40, 0.6},
      {"update_config", "Update configuration in {module}", V{ClusterTypeIs("config")}, 35, 0.55},
      {"update_file", "Update {area} in {module}", V{HasCategory(d::FILE_CONTENT_CHANGED)}, 20, 0.4},
      {"generic_update", "Update {area} in {module}", V{}, 0, 0.3},
  };
}

// Doubles truncate toward zero; those beyond the integer range saturate and
// NaN gives 0, rather than converting out of range.
int64_t toInt(const ConditionValue& v) {
  // The upper bound is 2^63 written as a double, because int64 max cannot be held exactly. Any
  // double at or above it saturates, while -2^63 is exactly the minimum.
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* f = std::get_if<double>(&v)) {
    if (std::isnan(*f)) return 0;
    if (*f >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (*f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(*f);
  }
  return 0;
}

// An unknown comparator never matches.
bool compareInt(int64_t c, std::string_view cmp, int64_t e) {
  if (cmp == "eq") return c == e;
  if (cmp == "gt") return c > e;
  if (cmp == "lt") return c < e;
  if (cmp == "gte") return c >= e;
  if (cmp == "lte") return c <= e;
  return false;
}

// Conditions of unknown type never match. has_tag and cluster_type need a string value, otherwise
// they fail.
bool matchCondition(const MatchCondition& cond, const ChangeCluster& cluster) {
  if (cond.Type == "has_category") return cluster.HasCategory(cond.Category);
  if (cond.Type == "category_count") {
    return compareInt(int64_t(cluster.CategoryCount(cond.Category)), cond.Comparator, toInt(cond.Value));
  }
  const auto* s = std::get_if<std::string>(&cond.Value);
  if (cond.Type == "has_tag") {
    return s != nullptr && std::any_of(cluster.Signals.begin(), cluster.Signals.end(),
                                       [&](const SignalRef& sig) { return sig->HasTag(*s); });
  }
  if (cond.Type == "cluster_type") return s != nullptr && *s == cluster.ClusterType;
  return false;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// For example, {a, b} gives "a and b", and {a, b, c, d} gives "a, b and others".
std::string formatFunctionList(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return names[0] + " and " + names[1];
  return names[0] + ", " + names[1] + " and others";
}

// "src/parse.go" gives "parse", and "x/a.tar.gz" gives "a.tar". A name starting with its only dot,
// like ".env", gives "".
std::string extractBaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

std::string_view configKeywordForCategory(std::string_view c) {
  if (c == d::LIMIT_CHANGED) return "limit";
  if (c == d::TIMEOUT_CHANGED) return "timeout";
  if (c == d::ENDPOINT_CHANGED) return "endpoint";
  if (c == d::CREDENTIAL_CHANGED) return "credential";
  if (c == d::FEATURE_FLAG_CHANGED) return "flag";
  if (c == d::RETRY_CONFIG_CHANGED) return "retry";
  return "";
}

// A key path ending in the category's own keyword is named by the parts
// before it: server.read.timeout gives "server read".
std::string extractConfigFieldNameForCategory(std::string_view key, std::string_view category) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string_view last = parts.back();
  std::string_view keyword = configKeywordForCategory(category);
  if (!keyword.empty() && EqualFold(last, keyword)) {
    size_t n = parts.size();
    if (n >= 3) return std::string(parts[n - 3]) + " " + std::string(parts[n - 2]);
    if (n == 2) return std::string(parts[0]);
  }
  return std::string(last);
}

// Returns {entity, field}. "users.email" gives {users, email}, and "t:users.email" drops the part
// up to the colon first. A colon or dot at position 0 is left in place, and without a dot the
// field is "".
std::pair<std::string, std::string> parseSchemaSymbol(std::string_view symbol) {
  if (size_t colon = symbol.find(':'); colon != std::string_view::npos && colon > 0) symbol.remove_prefix(colon + 1);
  if (size_t dot = symbol.find('.'); dot != std::string_view::npos && dot > 0) {
    return {std::string(symbol.substr(0, dot)), std::string(symbol.substr(dot + 1))};
  }
  return {std::string(symbol), ""};
}

}  // namespace

// A function-local static, so the list is built once even under concurrent first calls.
const std::vector<Template>& DefaultTemplates() {
  static const std::vector<Template> templates = BuildDefaultTemplates();
  return templates;
}

bool MatchTemplate(const Template& t, const ChangeCluster& cluster) {
  return std::all_of(t.Conditions.begin(), t.Conditions.end(),
                     [&](const MatchCondition& c) { return matchCondition(c, cluster); });
}

TemplateVariables ExtractVariables(const ChangeCluster& cluster, const std::vector<std::string>& moduleNames) {
  TemplateVariables v;
  // The cluster's own first module wins, then the caller's first module, then "General".
  v.Module = !cluster.Modules.empty() ? cluster.Modules[0] : !moduleNames.empty() ? moduleNames[0] : "General";
  v.Area = cluster.PrimaryArea;

  std::vector<std::string> names;
  for (const auto& s : cluster.Signals) {
    for (const auto& sym : s->Evidence.Symbols) {
      // Only "name:"-prefixed symbols count. Duplicates are dropped, keeping first-seen order.
      if (!sym.starts_with("name:")) continue;
      std::string name = sym.substr(5);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  if (!names.empty()) {
    v.FunctionName = names[0];
    v.Functions = formatFunctionList(names);
  }

  // Finds the first signal in cluster order whose category is listed. With needSymbols set, the
  // signal must also have at least one symbol.
  auto first = [&](std::initializer_list<std::string_view> categories, bool needSymbols = false) -> const d::ChangeSignal* {
    for (const auto& s : cluster.Signals) {
      if (OneOf(s->Category, categories) && (!needSymbols || !s->Evidence.Symbols.empty())) return s.get();
    }
    return nullptr;
  };

  if (const auto* s = first({d::FUNCTION_RENAMED})) {
    v.OldName = s->Evidence.OldName;
    v.NewName = s->Evidence.NewName;
  }
  if (!cluster.Files.empty()) v.FileName = extractBaseName(cluster.Files[0]);
  if (const auto* s = first({d::JSON_VALUE_CHANGED, d::YAML_VALUE_CHANGED, d::JSON_FIELD_ADDED, d::JSON_FIELD_REMOVED},
                            true)) {
    v.ConfigField = s->Evidence.Symbols[0];
  }
  if (const auto* s = first({d::DEPENDENCY_ADDED, d::DEPENDENCY_REMOVED, d::DEPENDENCY_UPDATED})) {
    v.DependencyName = s->Evidence.NewName.empty() ? s->Evidence.OldName : s->Evidence.NewName;
    v.Version = s->Evidence.AfterValue;
  }
  // Runs after the JSON/YAML block, so a config-category signal with symbols overwrites
  // ConfigField taken from a JSON or YAML key.
  if (const auto* s = first({d::FEATURE_FLAG_CHANGED, d::TIMEOUT_CHANGED, d::LIMIT_CHANGED, d::RETRY_CONFIG_CHANGED,
                             d::ENDPOINT_CHANGED, d::CREDENTIAL_CHANGED})) {
    if (!s->Evidence.Symbols.empty()) {
      v.ConfigField = extractConfigFieldNameForCategory(s->Evidence.Symbols[0], s->Category);
    }
    if (s->Evidence.ConfigChange) v.Setting = s->Evidence.ConfigChange->Key;
  }
  if (const auto* s =
          first({d::SCHEMA_FIELD_ADDED, d::SCHEMA_FIELD_REMOVED, d::SCHEMA_FIELD_CHANGED, d::MIGRATION_ADDED})) {
    if (!s->Evidence.Symbols.empty()) {
      // Only the first signal among the four categories is used. The migration name is set only
      // when that first signal is MIGRATION_ADDED.
      if (s->Category == d::MIGRATION_ADDED) {
        v.MigrationName = s->Evidence.Symbols[0];
      } else {
        std::tie(v.SchemaEntity, v.SchemaField) = parseSchemaSymbol(s->Evidence.Symbols[0]);
      }
    }
  }
  return v;
}

std::string RenderTemplate(std::string_view pattern, const TemplateVariables& v) {
  // Filled in this order, so a value that itself holds a placeholder
  // renders the same way every time.
  const std::pair<std::string_view, const std::string*> slots[] = {
      {"{module}", &v.Module},           {"{area}", &v.Area},
      {"{functionName}", &v.FunctionName}, {"{functions}", &v.Functions},
      {"{oldName}", &v.OldName},         {"{newName}", &v.NewName},
      {"{fileName}", &v.FileName},       {"{configField}", &v.ConfigField},
      {"{dependencyName}", &v.DependencyName}, {"{version}", &v.Version},
      {"{schemaField}", &v.SchemaField}, {"{schemaEntity}", &v.SchemaEntity},
      {"{migrationName}", &v.MigrationName}, {"{permission}", &v.Permission},
      {"{flow}", &v.Flow},               {"{setting}", &v.Setting},
  };
  std::string text(pattern);
  for (const auto& [placeholder, value] : slots) {
    // An empty value leaves its placeholder in the text, to be stripped by the regex below.
    if (value->empty()) continue;
    std::string out;
    size_t pos = 0;
    // Output is built into a new string, so an inserted value is not searched again for the same
    // placeholder.
    for (size_t hit; (hit = text.find(placeholder, pos)) != std::string::npos; pos = hit + placeholder.size()) {
      out.append(text, pos, hit - pos).append(*value);
    }
    out.append(text, pos);
    text = std::move(out);
  }
  // Strips every placeholder still unfilled. "Rename {oldName} to {newName} in core" with no names
  // becomes "Rename to in core" once the words are rejoined.
  static const re2::RE2 leftover(R"(\{[^}]+\})");
  re2::RE2::GlobalReplace(&text, leftover, "");
  std::string joined;
  // Rejoining the Fields pieces with single spaces closes the gaps that stripped placeholders
  // leave behind.
  for (std::string_view field : Fields(text)) {
    if (!joined.empty()) joined += ' ';
    joined += field;
  }
  return joined;
}

nlohmann::ordered_json ToJSON(const MatchCondition& c) {
  nlohmann::ordered_json value;
  // Writes whichever alternative the variant holds as the JSON value.
  if (const auto* i = std::get_if<int64_t>(&c.Value)) value = *i;
  if (const auto* f = std::get_if<double>(&c.Value)) value = *f;
  if (const auto* s = std::get_if<std::string>(&c.Value)) value = *s;
  return {{"type", c.Type}, {"category", c.Category}, {"comparator", c.Comparator}, {"value", value}};
}

nlohmann::ordered_json ToJSON(const Template& t) {
  nlohmann::ordered_json conditions = nlohmann::ordered_json::array();
  for (const auto& c : t.Conditions) conditions.push_back(ToJSON(c));
  return {{"id", t.ID},
          {"pattern", t.Pattern},
          {"conditions", conditions},
          {"priority", t.Priority},
          {"baseConfidence", t.BaseConfidence}};
}

}  // namespace zov::core::intent
