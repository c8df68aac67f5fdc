/*
 * Prints the loaded settings for `config show`, as YAML by default or as JSON with --json,
 * optionally with a runtime block from ResolveRuntime. runConfigShow loads the Config, resolves
 * the runtime from environment variables, and passes a null runtime under --quiet. The JSON form
 * names fields as the structs do, via SettingsJSON. The YAML form writes the file's own keys via
 * EmitSettings and the Text wrapper, which quotes any string a YAML reader would otherwise take as
 * a switch, number or null, so the output reads back unchanged.
 */
#include "cli/config_show.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include "cli/app.h"
#include "core/base/error.h"
#include "core/base/json.h"

namespace zov::cli {

namespace {

// An unset variable and one set to empty both yield "", so callers cannot tell them apart.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

constexpr const char* kGatewayKeySource = "zovlab token (~/.zov/token)";

// ordered_json keeps insertion order, so keys print in struct field order rather than sorted.
nlohmann::ordered_json SettingsJSON(const config::Config& c) {
  using J = nlohmann::ordered_json;
  return J{
      {"Agent", J{{"Model", c.Agent.Model},
                  {"TimeoutSeconds", c.Agent.TimeoutSeconds},
                  {"IdleTimeoutSeconds", c.Agent.IdleTimeoutSeconds},
                  {"BashAllow", c.Agent.BashAllow},
                  {"AutoTest", c.Agent.AutoTest}}},
      {"Planner", J{{"Model", c.Planner.Model}, {"MaxAgents", c.Planner.MaxAgents}}},
      {"Chat", J{{"Model", c.Chat.Model}}},
      {"Classifier", J{{"Model", c.Classifier.Model}}},
      {"Review", J{{"Model", c.Review.Model}}},
      {"Triage", J{{"Enabled", c.Triage.Enabled}}},
      {"Autonomy", c.Autonomy},
      {"Staleness", J{{"Strict", c.Staleness.Strict},
                      {"RefuseAfterIntersecting", c.Staleness.RefuseAfterIntersecting},
                      {"InlineBudgetMS", c.Staleness.InlineBudgetMS}}},
      {"Bridge", J{{"AutoImport", c.Bridge.AutoImport}}},
  };
}

// Text that a YAML reader would take for a switch, a number or null is
// quoted, so that it reads back as text.
struct Text {
  // Holds a reference, so a Text must not outlive the string it wraps; it is only built inline
  // inside a << chain.
  const std::string& s;
};

// Picked whenever a value is wrapped in Text, which is how strings get the quoting check while
// integers and booleans are written directly.
YAML::Emitter& operator<<(YAML::Emitter& y, Text t) {
  static const RE2 other_type(
      R"((?i)(y|n|yes|no|on|off|true|false|null|~)|)"
      R"([-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|)"
      R"(0x[0-9a-f_]+|0o?[0-7_]+|0b[01_]+|[-+]?\.inf|\.nan)");
  // The empty string is quoted too, since a bare empty value reads back as null. The pattern must
  // match the whole string, so "v1.2" stays plain while "1e3", "-.5", "0x1F" and "Yes" are
  // double-quoted.
  if (t.s.empty() || RE2::FullMatch(t.s, other_type)) return y << YAML::DoubleQuoted << t.s;
  return y << t.s;
}

// Writes `key:` with a nested `model:` mapping for the sections that carry only a model.
void EmitModelSection(YAML::Emitter& y, const char* key, const std::string& model) {
  y << YAML::Key << key << YAML::Value << YAML::BeginMap << YAML::Key << "model" << YAML::Value << Text{model}
    << YAML::EndMap;
}

void EmitSettings(YAML::Emitter& y, const config::Config& c) {
  y << YAML::BeginMap;
  y << YAML::Key << "agent" << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "model" << YAML::Value << Text{c.Agent.Model};
  y << YAML::Key << "timeout" << YAML::Value << c.Agent.TimeoutSeconds;
  y << YAML::Key << "idle_timeout" << YAML::Value << c.Agent.IdleTimeoutSeconds;
  y << YAML::Key << "bash_allow" << YAML::Value;
  // Flow style is set only for an empty list, so it prints on one line; a non-empty list stays in
  // block style with one item per line.
  if (c.Agent.BashAllow.empty()) y << YAML::Flow;
  y << YAML::BeginSeq;
  for (const auto& name : c.Agent.BashAllow) y << Text{name};
  y << YAML::EndSeq;
  y << YAML::Key << "auto_test" << YAML::Value << c.Agent.AutoTest;
  y << YAML::EndMap;
  y << YAML::Key << "planner" << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "model" << YAML::Value << Text{c.Planner.Model};
  y << YAML::Key << "max_agents" << YAML::Value << c.Planner.MaxAgents;
  y << YAML::EndMap;
  EmitModelSection(y, "chat", c.Chat.Model);
  EmitModelSection(y, "classifier", c.Classifier.Model);
  EmitModelSection(y, "review", c.Review.Model);
  y << YAML::Key << "triage" << YAML::Value << YAML::BeginMap << YAML::Key << "enabled" << YAML::Value
    << c.Triage.Enabled << YAML::EndMap;
  y << YAML::Key << "autonomy" << YAML::Value << Text{c.Autonomy};
  y << YAML::Key << "staleness" << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "strict" << YAML::Value << c.Staleness.Strict;
  y << YAML::Key << "refuse_after_intersecting" << YAML::Value << c.Staleness.RefuseAfterIntersecting;
  y << YAML::Key << "inline_budget_ms" << YAML::Value << c.Staleness.InlineBudgetMS;
  y << YAML::EndMap;
  y << YAML::Key << "bridge" << YAML::Value << YAML::BeginMap << YAML::Key << "auto_import" << YAML::Value
    << c.Bridge.AutoImport << YAML::EndMap;
  y << YAML::EndMap;
}

}  // namespace

// The branch depends only on ZOV_PROVIDER; zov_dir is copied into the result as given.
RuntimeInfo ResolveRuntime(const std::string& zov_dir) {
  RuntimeInfo r;
  r.zov_dir = zov_dir;
  std::string provider = Env("ZOV_PROVIDER");
  // Unset or empty selects the default gateway provider.
  if (provider.empty()) {
    r.provider = "zovlab";
    r.api_key_source = kGatewayKeySource;
  } else if (provider == "local" || provider == "openai" || provider == "oai-compat" ||
             provider == "openai-compatible") {
    r.provider = provider;
    r.model_override = Env("ZOV_OPENAI_MODEL");
    // Only where the key comes from, never the key.
    r.api_key_source = Env("OPENAI_API_KEY").empty() ? "(not set — local endpoint assumed)" : "OPENAI_API_KEY (env)";
  } else if (provider == "claude" || provider == "anthropic" || provider == "anthropic-direct") {
    // These names are still reported as given, with a source text saying direct use was removed;
    // no model override is read for them.
    r.provider = provider;
    r.api_key_source = "(retired — direct-to-Anthropic removed; use zovlab)";
  } else {
    // Any other value, including differently cased or padded names, is passed through with the
    // gateway key source.
    r.provider = provider;
    r.api_key_source = kGatewayKeySource;
  }
  return r;
}

std::string ConfigShowJSON(const config::Config& c, const RuntimeInfo* runtime) {
  // Without a runtime, the settings object is the whole output rather than being nested under
  // "config".
  if (runtime == nullptr) return IndentedJSON(SettingsJSON(c)) + "\n";
  nlohmann::ordered_json rt = {{"provider", runtime->provider}};
  // An empty model_override is left out of the JSON rather than written as an empty string.
  if (!runtime->model_override.empty()) rt["model_override"] = runtime->model_override;
  rt["api_key_source"] = runtime->api_key_source;
  rt["zov_dir"] = runtime->zov_dir;
  return IndentedJSON(nlohmann::ordered_json{{"config", SettingsJSON(c)}, {"runtime", rt}}) + "\n";
}

std::string ConfigShowYAML(const config::Config& c, const RuntimeInfo* runtime) {
  YAML::Emitter y;
  y.SetIndent(2);
  // Booleans come out as true/false, which ReadBool decodes when the output is read back.
  y.SetBoolFormat(YAML::TrueFalseBool);
  // YAML always nests the settings under config, even with --quiet, unlike the JSON form.
  y << YAML::BeginMap << YAML::Key << "config" << YAML::Value;
  EmitSettings(y, c);
  if (runtime != nullptr) {
    y << YAML::Key << "runtime" << YAML::Value << YAML::BeginMap;
    y << YAML::Key << "provider" << YAML::Value << Text{runtime->provider};
    if (!runtime->model_override.empty()) y << YAML::Key << "model_override" << YAML::Value << Text{runtime->model_override};
    y << YAML::Key << "api_key_source" << YAML::Value << Text{runtime->api_key_source};
    y << YAML::Key << "zov_dir" << YAML::Value << Text{runtime->zov_dir};
    y << YAML::EndMap;
  }
  y << YAML::EndMap;
  // The emitter records a failure instead of throwing, so its state is checked once after every
  // item has been written.
  if (!y.good()) throw Error("marshaling config: " + y.GetLastError());
  return std::string(y.c_str()) + "\n";
}

void runConfigShow(Invocation& inv) {
  config::Config c = config::Load(zovDir);
  RuntimeInfo runtime = ResolveRuntime(zovDir);
  // --quiet only drops the runtime block; ResolveRuntime runs either way.
  const RuntimeInfo* rt = inv.Bool("quiet") ? nullptr : &runtime;
  std::string text = inv.Bool("json") ? ConfigShowJSON(c, rt) : ConfigShowYAML(c, rt);
  // Errors from Load or from the emitters propagate before anything is written to stdout.
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace zov::cli
