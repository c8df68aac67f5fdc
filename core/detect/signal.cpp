/*
 * Turns detected changes into weighted, tagged signals and derives layer, module and role hints
 * from paths and symbol names. NewChangeSignal looks up the category weight, infers tags from the
 * category and the evidence paths, copies the evidence and finally calls EnrichSignalWithMetadata,
 * which reads the first file range and the first "name:" symbol against ordered pattern tables.
 * The ToJSON overloads then write a signal and its nested evidence as ordered JSON, keys in
 * insertion order, with optional parts left out when empty.
 */
#include "core/detect/signal.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/detect/categories.h"

namespace zov::core::detect {

namespace {

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Only ASCII letters change; other bytes, UTF-8 sequences included, pass through as they are.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Upper-cases only an ASCII lowercase first byte: "users" gives "Users", "_x" stays "_x".
std::string Capitalised(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
  return out;
}

// Test-file naming of the change tags; unlike the parser's test mapping it
// looks at the whole path, prefix or suffix, case-sensitively.
bool isTestFile(std::string_view path) {
  // Each pattern is tried as prefix and suffix of the whole path, so "test_x.py" matches but
  // "src/test_x.py" does not, and "a.Test.js" fails on case.
  for (std::string_view p : {"_test.go", ".test.js", ".test.ts", ".spec.js", ".spec.ts", "test_", "_test.py",
                             "_spec.rb", "_test.rb"}) {
    if (path.ends_with(p) || path.starts_with(p)) return true;
  }
  return false;
}

bool isConfigFile(std::string_view path) {
  for (std::string_view s : {"package.json", "tsconfig.json", "jest.config", "webpack.config", ".eslintrc",
                             ".prettierrc", "Makefile", "Dockerfile", ".yaml", ".yml", ".toml", ".ini", ".env"}) {
    // Suffix only: "app/package.json" and "deploy.yaml" match, while "jest.config.js" does not.
    if (path.ends_with(s)) return true;
  }
  return false;
}

// Category checks are independent except the tuning, config and feature-flag chain, so
// PARAMETER_REMOVED gets both api and breaking; the path tags test and config are each added at
// most once, on the first matching range.
std::vector<std::string> inferTags(const ChangeType& c) {
  std::vector<std::string> tags;
  std::string_view cat = c.Category;
  if (OneOf(cat, {PARAMETER_ADDED, FUNCTION_RENAMED, PARAMETER_REMOVED, API_SURFACE_CHANGED})) tags.push_back("api");
  if (OneOf(cat, {FUNCTION_REMOVED, PARAMETER_REMOVED, DEPENDENCY_REMOVED, SCHEMA_FIELD_REMOVED})) {
    tags.push_back("breaking");
  }
  if (cat == CREDENTIAL_CHANGED) tags.push_back("security");
  if (OneOf(cat, {LIMIT_CHANGED, TIMEOUT_CHANGED, RETRY_CONFIG_CHANGED})) {
    tags.push_back("tuning");
  } else if (cat == ENDPOINT_CHANGED) {
    tags.push_back("config");
  } else if (cat == FEATURE_FLAG_CHANGED) {
    tags.push_back("feature-flag");
  }
  if (OneOf(cat, {MIGRATION_ADDED, SCHEMA_FIELD_ADDED, SCHEMA_FIELD_CHANGED, SCHEMA_FIELD_REMOVED})) {
    tags.push_back("schema");
  }
  for (const FileRange& r : c.Evidence.FileRanges) {
    if (isTestFile(r.Path)) {
      tags.push_back("test");
      break;
    }
  }
  for (const FileRange& r : c.Evidence.FileRanges) {
    if (isConfigFile(r.Path)) {
      tags.push_back("config");
      break;
    }
  }
  return tags;
}

// Searched in order by substring, so earlier rows win: "api/user_controller.go" is controller,
// "settings_test.go" is config. Rows with slashes need separators on both sides, so "api/x.go"
// does not match "/api/".
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kLayers = {{
    {"controller", "controller"}, {"controllers", "controller"}, {"handler", "handler"},
    {"handlers", "handler"},      {"service", "service"},        {"services", "service"},
    {"repository", "repository"}, {"repositories", "repository"}, {"repo/", "repository"},
    {"repos/", "repository"},     {"model", "model"},            {"models", "model"},
    {"entity", "model"},          {"entities", "model"},         {"middleware", "middleware"},
    {"middlewares", "middleware"}, {"/api/", "api"},             {"routes", "api"},
    {"router", "api"},            {"/db/", "db"},                {"database", "db"},
    {"migration", "migration"},   {"migrations", "migration"},   {"config", "config"},
    {"configuration", "config"},  {"settings", "config"},        {"test", "test"},
    {"tests", "test"},            {"__tests__", "test"},         {"spec", "test"},
    {"specs", "test"},            {"util", "util"},              {"utils", "util"},
    {"helper", "util"},           {"helpers", "util"},           {"/lib/", "util"},
    {"common", "util"},           {"shared", "util"},
}};

struct RoleRow {
  std::string_view suffix, prefix, role;
};
// All suffix rows precede the prefix rows, so "handleRequestValidator" is a validator; prefixes
// are plain, so "onboarding" is a callback and "createdAt" a factory.
constexpr std::array<RoleRow, 17> kRoles = {{
    {"handler", "", "handler"},       {"controller", "", "controller"}, {"validator", "", "validator"},
    {"serializer", "", "serializer"}, {"factory", "", "factory"},       {"builder", "", "builder"},
    {"helper", "", "helper"},         {"callback", "", "callback"},     {"hook", "", "hook"},
    {"middleware", "", "middleware"}, {"", "handle", "handler"},        {"", "validate", "validator"},
    {"", "serialize", "serializer"},  {"", "create", "factory"},        {"", "build", "builder"},
    {"", "use", "hook"},              {"", "on", "callback"},
}};

}  // namespace

bool ChangeSignal::HasTag(std::string_view tag) const {
  return std::find(Tags.begin(), Tags.end(), tag) != Tags.end();
}

ChangeSignal NewChangeSignal(const ChangeType& change) {
  ChangeSignal s;
  s.Category = change.Category;
  const auto& weights = SignalWeight();
  auto w = weights.find(change.Category);
  // A missing or zero weight becomes 0.1, so a signal never carries weight 0.
  s.Weight = (w == weights.end() || w->second == 0) ? 0.1 : w->second;
  s.Tags = inferTags(change);
  s.Evidence.FileRanges = change.Evidence.FileRanges;
  s.Evidence.Symbols = change.Evidence.Symbols;
  s.Confidence = 1.0;
  // Runs last so it sees the copied ranges and symbols; Module is still empty here, so it is
  // inferred from the path whenever a range exists.
  EnrichSignalWithMetadata(s);
  return s;
}

std::vector<ChangeSignal> ConvertToSignals(const std::vector<ChangeType>& changes) {
  std::vector<ChangeSignal> out;
  out.reserve(changes.size());
  for (const ChangeType& c : changes) out.push_back(NewChangeSignal(c));
  return out;
}

// The path is lower-cased first, so "Controllers/" matches "controller".
FileLayerHint InferLayerFromPath(std::string_view path) {
  std::string lower = AsciiLower(path);
  for (const auto& [pattern, layer] : kLayers) {
    if (lower.find(pattern) != std::string::npos) return std::string(layer);
  }
  return "unknown";
}

SymbolRole InferSymbolRole(std::string_view name) {
  std::string lower = AsciiLower(name);
  std::string_view l = lower;
  for (const RoleRow& r : kRoles) {
    if ((!r.suffix.empty() && l.ends_with(r.suffix)) || (!r.prefix.empty() && l.starts_with(r.prefix))) {
      return std::string(r.role);
    }
  }
  return "unknown";
}

std::string InferModuleFromPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      break;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // Starting at size minus one and testing i-- > 0 visits directories from index size-2 down to 0,
  // skipping the file name and doing nothing for a bare file. For "src/services/user_service.go",
  // src is generic, so the result is "Services".
  for (size_t i = parts.size() - 1; i-- > 0;) {
    std::string_view part = parts[i];
    // Empty segments from leading, doubled or trailing slashes are skipped.
    if (part.empty()) continue;
    if (OneOf(AsciiLower(part), {"src", "lib", "app", "internal", "pkg", "cmd", "test", "tests"})) continue;
    return Capitalised(part);
  }
  // Falls back to the file name without its last extension; a leading dot fails dot > 0, so ".env"
  // stays ".env", and an empty path gives "General".
  std::string_view name = parts.back();
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  if (!name.empty()) return Capitalised(name);
  return "General";
}

// Layer is always overwritten from the first range's path, Module only when empty. Only the first
// "name:" symbol is used: the text after the five-character prefix names new metadata unless
// metadata exists, and role is set, plus layer when known.
void EnrichSignalWithMetadata(ChangeSignal& s) {
  ExtendedEvidence& e = s.Evidence;
  if (!e.FileRanges.empty()) {
    const std::string& path = e.FileRanges.front().Path;
    e.Layer = InferLayerFromPath(path);
    if (e.Module.empty()) e.Module = InferModuleFromPath(path);
  }
  for (const std::string& sym : e.Symbols) {
    if (!std::string_view(sym).starts_with("name:")) continue;
    std::string name = sym.substr(5);
    if (!e.SymbolMeta) e.SymbolMeta = SymbolMetadata{name};
    e.SymbolMeta->Role = InferSymbolRole(name);
    if (e.Layer != "unknown") e.SymbolMeta->Layer = e.Layer;
    break;
  }
}

namespace {

using OJ = nlohmann::ordered_json;

// Empty strings are left out; this is how the fields marked omitted are written.
void PutIf(OJ& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

OJ ToJSON(const ParameterInfo& p) {
  OJ o = OJ::object();
  o["name"] = p.Name;
  PutIf(o, "type", p.Type);
  PutIf(o, "defaultValue", p.DefaultValue);
  if (p.IsOptional) o["isOptional"] = true;
  if (p.IsRest) o["isRest"] = true;
  // position is always written, even when 0.
  o["position"] = p.Position;
  return o;
}

OJ ToJSON(const ParameterDiff& p) {
  OJ o = OJ::object();
  o["name"] = p.Name;
  PutIf(o, "oldType", p.OldType);
  PutIf(o, "newType", p.NewType);
  PutIf(o, "oldDefault", p.OldDefault);
  PutIf(o, "newDefault", p.NewDefault);
  o["position"] = p.Position;
  if (p.TypeChanged) o["typeChanged"] = true;
  return o;
}

template <typename T>
void PutList(OJ& o, const char* key, const std::vector<T>& list) {
  if (list.empty()) return;
  OJ a = OJ::array();
  for (const T& x : list) a.push_back(ToJSON(x));
  o[key] = std::move(a);
}

OJ ToJSON(const SignatureChange& s) {
  OJ o = OJ::object();
  // The four string fields are written even when empty; only the lists and returnChanged are
  // optional.
  o["oldParams"] = s.OldParams;
  o["newParams"] = s.NewParams;
  o["oldReturnType"] = s.OldReturnType;
  o["newReturnType"] = s.NewReturnType;
  PutList(o, "paramsAdded", s.ParamsAdded);
  PutList(o, "paramsRemoved", s.ParamsRemoved);
  PutList(o, "paramsChanged", s.ParamsChanged);
  if (s.ReturnChanged) o["returnChanged"] = true;
  return o;
}

OJ ToJSON(const SymbolMetadata& m) {
  OJ o = OJ::object();
  o["name"] = m.Name;
  PutIf(o, "shortName", m.ShortName);
  PutIf(o, "role", m.Role);
  PutIf(o, "layer", m.Layer);
  PutIf(o, "module", m.Module);
  PutIf(o, "filePath", m.FilePath);
  return o;
}

OJ ToJSON(const ConfigChangeInfo& c) {
  OJ o = OJ::object();
  o["key"] = c.Key;
  o["keyCategory"] = c.KeyCategory;
  // The nlohmann::json value is dumped with invalid UTF-8 replaced and reparsed as ordered_json;
  // since plain json keeps object keys sorted, nested keys come out sorted.
  if (c.OldValue) o["oldValue"] = OJ::parse(c.OldValue->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (c.NewValue) o["newValue"] = OJ::parse(c.NewValue->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  PutIf(o, "valueType", c.ValueType);
  return o;
}

}  // namespace

OJ ToJSON(const FileRange& r) {
  OJ o = OJ::object();
  o["path"] = r.Path;
  o["start"] = {r.Start.Row, r.Start.Column};
  o["end"] = {r.End.Row, r.End.Column};
  return o;
}

OJ ToJSON(const ExtendedEvidence& e) {
  OJ o = OJ::object();
  // Empty lists are written as null rather than []; the four before/after and name strings are
  // always present.
  if (e.FileRanges.empty()) {
    o["fileRanges"] = nullptr;
  } else {
    OJ a = OJ::array();
    for (const FileRange& r : e.FileRanges) a.push_back(ToJSON(r));
    o["fileRanges"] = std::move(a);
  }
  o["symbols"] = e.Symbols.empty() ? OJ(nullptr) : OJ(e.Symbols);
  o["beforeValue"] = e.BeforeValue;
  o["afterValue"] = e.AfterValue;
  o["oldName"] = e.OldName;
  o["newName"] = e.NewName;
  if (e.Signature) o["signature"] = ToJSON(*e.Signature);
  if (e.SymbolMeta) o["symbolMeta"] = ToJSON(*e.SymbolMeta);
  if (e.ConfigChange) o["configChange"] = ToJSON(*e.ConfigChange);
  PutIf(o, "layer", e.Layer);
  PutIf(o, "module", e.Module);
  return o;
}

// Keys come out in insertion order: category, evidence, weight, confidence, tags.
OJ ToJSON(const ChangeSignal& s) {
  OJ o = OJ::object();
  o["category"] = s.Category;
  o["evidence"] = ToJSON(s.Evidence);
  o["weight"] = s.Weight;
  o["confidence"] = s.Confidence;
  o["tags"] = s.Tags.empty() ? OJ(nullptr) : OJ(s.Tags);
  return o;
}

}  // namespace zov::core::detect
