// The closed set of change categories and their default weights.
//
// Every detected change names one of these. The weights rank how much a
// change tells about the intent of an edit: an API change weighs more than a
// constant tweak, which weighs more than "the file changed somehow".
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace zov::core::detect {

// A string naming the kind of change, one of the constants below (others
// may be read back from stored records and are weighted 0.1).
using ChangeCategory = std::string;

inline constexpr std::string_view FUNCTION_RENAMED = "FUNCTION_RENAMED";
inline constexpr std::string_view API_SURFACE_CHANGED = "API_SURFACE_CHANGED";
inline constexpr std::string_view PARAMETER_ADDED = "PARAMETER_ADDED";
inline constexpr std::string_view PARAMETER_REMOVED = "PARAMETER_REMOVED";
inline constexpr std::string_view FUNCTION_ADDED = "FUNCTION_ADDED";
inline constexpr std::string_view FUNCTION_REMOVED = "FUNCTION_REMOVED";
inline constexpr std::string_view DEPENDENCY_ADDED = "DEPENDENCY_ADDED";
inline constexpr std::string_view DEPENDENCY_REMOVED = "DEPENDENCY_REMOVED";
inline constexpr std::string_view DEPENDENCY_UPDATED = "DEPENDENCY_UPDATED";
inline constexpr std::string_view FUNCTION_BODY_CHANGED = "FUNCTION_BODY_CHANGED";
inline constexpr std::string_view IMPORT_ADDED = "IMPORT_ADDED";
inline constexpr std::string_view IMPORT_REMOVED = "IMPORT_REMOVED";
inline constexpr std::string_view CONDITION_CHANGED = "CONDITION_CHANGED";
inline constexpr std::string_view CONSTANT_UPDATED = "CONSTANT_UPDATED";
inline constexpr std::string_view FEATURE_FLAG_CHANGED = "FEATURE_FLAG_CHANGED";
inline constexpr std::string_view CREDENTIAL_CHANGED = "CREDENTIAL_CHANGED";
inline constexpr std::string_view ENDPOINT_CHANGED = "ENDPOINT_CHANGED";
inline constexpr std::string_view TIMEOUT_CHANGED = "TIMEOUT_CHANGED";
inline constexpr std::string_view LIMIT_CHANGED = "LIMIT_CHANGED";
inline constexpr std::string_view RETRY_CONFIG_CHANGED = "RETRY_CONFIG_CHANGED";
inline constexpr std::string_view SCHEMA_FIELD_ADDED = "SCHEMA_FIELD_ADDED";
inline constexpr std::string_view SCHEMA_FIELD_REMOVED = "SCHEMA_FIELD_REMOVED";
inline constexpr std::string_view SCHEMA_FIELD_CHANGED = "SCHEMA_FIELD_CHANGED";
inline constexpr std::string_view MIGRATION_ADDED = "MIGRATION_ADDED";
inline constexpr std::string_view JSON_FIELD_ADDED = "JSON_FIELD_ADDED";
inline constexpr std::string_view JSON_FIELD_REMOVED = "JSON_FIELD_REMOVED";
inline constexpr std::string_view JSON_VALUE_CHANGED = "JSON_VALUE_CHANGED";
inline constexpr std::string_view JSON_ARRAY_CHANGED = "JSON_ARRAY_CHANGED";
inline constexpr std::string_view YAML_KEY_ADDED = "YAML_KEY_ADDED";
inline constexpr std::string_view YAML_KEY_REMOVED = "YAML_KEY_REMOVED";
inline constexpr std::string_view YAML_VALUE_CHANGED = "YAML_VALUE_CHANGED";
inline constexpr std::string_view FILE_ADDED = "FILE_ADDED";
inline constexpr std::string_view FILE_DELETED = "FILE_DELETED";
inline constexpr std::string_view FILE_CONTENT_CHANGED = "FILE_CONTENT_CHANGED";

// The 34 categories with their default weights, in table order.
inline constexpr std::array<std::pair<std::string_view, double>, 34> AllCategories = {{
    {FUNCTION_RENAMED, 0.9},      {API_SURFACE_CHANGED, 0.9},  {PARAMETER_ADDED, 0.85},
    {PARAMETER_REMOVED, 0.85},    {FUNCTION_ADDED, 0.8},       {FUNCTION_REMOVED, 0.8},
    {DEPENDENCY_ADDED, 0.75},     {DEPENDENCY_REMOVED, 0.75},  {DEPENDENCY_UPDATED, 0.7},
    {FUNCTION_BODY_CHANGED, 0.6}, {IMPORT_ADDED, 0.5},         {IMPORT_REMOVED, 0.5},
    {CONDITION_CHANGED, 0.5},     {CONSTANT_UPDATED, 0.4},     {FEATURE_FLAG_CHANGED, 0.7},
    {CREDENTIAL_CHANGED, 0.85},   {ENDPOINT_CHANGED, 0.6},     {TIMEOUT_CHANGED, 0.55},
    {LIMIT_CHANGED, 0.55},        {RETRY_CONFIG_CHANGED, 0.5}, {SCHEMA_FIELD_ADDED, 0.8},
    {SCHEMA_FIELD_REMOVED, 0.85}, {SCHEMA_FIELD_CHANGED, 0.8}, {MIGRATION_ADDED, 0.9},
    {JSON_FIELD_ADDED, 0.3},      {JSON_FIELD_REMOVED, 0.3},   {JSON_VALUE_CHANGED, 0.2},
    {JSON_ARRAY_CHANGED, 0.2},    {YAML_KEY_ADDED, 0.3},       {YAML_KEY_REMOVED, 0.3},
    {YAML_VALUE_CHANGED, 0.2},    {FILE_ADDED, 0.5},           {FILE_DELETED, 0.5},
    {FILE_CONTENT_CHANGED, 0.1},
}};

// Category -> default weight. Built on first use, read-only afterwards, safe
// to read from any thread. A category that is absent has no entry (callers
// that need a weight anyway use 0.1).
const std::map<std::string, double, std::less<>>& SignalWeight();

}  // namespace zov::core::detect
