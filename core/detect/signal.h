// Change signals: a detected change with its weight, confidence and tags,
// and hints taken from its path and symbol name (architectural layer,
// module, role). The input of intent clustering and templates.
//
//   ChangeSignal s = NewChangeSignal(change);   // FUNCTION_REMOVED in src/services/user_service.go
//   s.Weight == 0.8; s.Tags == {"breaking"}; s.Evidence.Layer == "service";
//   s.Evidence.Module == "Services"; s.Evidence.SymbolMeta->Role == "handler"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/detect/change.h"

namespace zov::core::detect {

// Architectural layer of a file: "controller", "handler", "service",
// "repository", "model", "middleware", "api", "db", "migration", "config",
// "test", "util" or "unknown".
using FileLayerHint = std::string;
// Role of a symbol: "handler", "controller", "validator", "serializer",
// "factory", "builder", "helper", "callback", "hook", "middleware", "unknown".
using SymbolRole = std::string;
// Category of a configuration key; no values are defined yet.
using ConfigKeyCategory = std::string;

// In the JSON forms below, "omitted" fields are left out when empty, absent
// or false; all others are always written.
struct ParameterInfo {
  std::string Name;          // "name"
  std::string Type;          // "type", omitted
  std::string DefaultValue;  // "defaultValue", omitted
  bool IsOptional = false;   // "isOptional", omitted
  bool IsRest = false;       // "isRest", omitted
  int64_t Position = 0;      // "position"
  bool operator==(const ParameterInfo&) const = default;
};

struct ParameterDiff {
  std::string Name;        // "name"
  std::string OldType;     // "oldType", omitted
  std::string NewType;     // "newType", omitted
  std::string OldDefault;  // "oldDefault", omitted
  std::string NewDefault;  // "newDefault", omitted
  int64_t Position = 0;    // "position"
  bool TypeChanged = false;  // "typeChanged", omitted
  bool operator==(const ParameterDiff&) const = default;
};

struct SignatureChange {
  std::string OldParams;                     // "oldParams"
  std::string NewParams;                     // "newParams"
  std::string OldReturnType;                 // "oldReturnType"
  std::string NewReturnType;                 // "newReturnType"
  std::vector<ParameterInfo> ParamsAdded;    // "paramsAdded", omitted
  std::vector<ParameterInfo> ParamsRemoved;  // "paramsRemoved", omitted
  std::vector<ParameterDiff> ParamsChanged;  // "paramsChanged", omitted
  bool ReturnChanged = false;                // "returnChanged", omitted
  bool operator==(const SignatureChange&) const = default;
};

struct SymbolMetadata {
  std::string Name;       // "name"
  std::string ShortName;  // "shortName", omitted
  SymbolRole Role;        // "role", omitted
  FileLayerHint Layer;    // "layer", omitted
  std::string Module;     // "module", omitted
  std::string FilePath;   // "filePath", omitted
  bool operator==(const SymbolMetadata&) const = default;
};

struct ConfigChangeInfo {
  std::string Key;                         // "key": the configuration key path
  ConfigKeyCategory KeyCategory;           // "keyCategory"
  std::optional<nlohmann::json> OldValue;  // "oldValue", omitted when absent
  std::optional<nlohmann::json> NewValue;  // "newValue", omitted when absent
  std::string ValueType;                   // "valueType", omitted
  bool operator==(const ConfigChangeInfo&) const = default;
};

struct ExtendedEvidence {
  std::vector<FileRange> FileRanges;  // "fileRanges", null when empty
  std::vector<std::string> Symbols;   // "symbols", null when empty
  std::string BeforeValue;            // "beforeValue"
  std::string AfterValue;             // "afterValue"
  std::string OldName;                // "oldName"
  std::string NewName;                // "newName"
  std::optional<SignatureChange> Signature;  // "signature", omitted
  std::optional<SymbolMetadata> SymbolMeta;  // "symbolMeta", omitted
  std::optional<ConfigChangeInfo> ConfigChange;  // "configChange", omitted
  FileLayerHint Layer;                // "layer", omitted
  std::string Module;                 // "module", omitted
  bool operator==(const ExtendedEvidence&) const = default;
};

struct ChangeSignal {
  ChangeCategory Category;         // "category"
  ExtendedEvidence Evidence;       // "evidence"
  double Weight = 0;               // "weight"
  double Confidence = 0;           // "confidence", in [0, 1]
  std::vector<std::string> Tags;   // "tags", null when empty

  // Exact, case-sensitive tag match.
  bool HasTag(std::string_view tag) const;
  bool IsBreaking() const { return HasTag("breaking"); }
  bool IsAPIChange() const { return HasTag("api"); }
  bool operator==(const ChangeSignal&) const = default;
};

// Weight from SignalWeight (0.1 for unknown categories), tags from the
// category and the paths, confidence 1, evidence copied from the change,
// then EnrichSignalWithMetadata.
ChangeSignal NewChangeSignal(const ChangeType& change);

// One signal per change, in order.
std::vector<ChangeSignal> ConvertToSignals(const std::vector<ChangeType>& changes);

// The layer of the first pattern found in the lower-cased path, in table
// order ("models" already matches "model"); "unknown" when none.
FileLayerHint InferLayerFromPath(std::string_view path);

// The role by name suffix (tried first) or plain prefix ("user" is a hook,
// "online" a callback); "unknown" when none.
SymbolRole InferSymbolRole(std::string_view name);

// The innermost directory that is not a generic one (src, lib, app,
// internal, pkg, cmd, test, tests), else the file name without its
// extension, capitalised; "General" for an empty path.
std::string InferModuleFromPath(std::string_view path);

// Sets Layer and (when empty) Module from the first file range, and the
// symbol metadata from the first "name:" symbol.
void EnrichSignalWithMetadata(ChangeSignal& signal);

// The JSON forms, keys in field order; numbers in their shortest round-trip
// form (write with zov::CompactJSON or IndentedJSON).
nlohmann::ordered_json ToJSON(const ChangeSignal& s);
nlohmann::ordered_json ToJSON(const ExtendedEvidence& e);
nlohmann::ordered_json ToJSON(const FileRange& r);

}  // namespace zov::core::detect
