/*
 * Tests the config show helpers. A table drives ResolveRuntime through combinations of the three
 * environment variables. A round-trip test writes awkward setting values with both output forms
 * and parses them back, checking that each value keeps its text and that YAML quotes the strings
 * that would otherwise change type.
 */
#include "cli/config_show.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

namespace zov::cli {
namespace {

// A null value unsets the variable, so cases can tell unset from empty.
void SetEnv(const char* name, const char* value) {
  if (value == nullptr) ::unsetenv(name);
  else ::setenv(name, value, 1);
}

TEST(ConfigShow, RuntimeByProvider) {
  const struct {
    const char* provider;
    const char* model;
    const char* key;
    RuntimeInfo want;
  } cases[] = {
      {nullptr, "m", "k", {"zovlab", "", "zovlab token (~/.zov/token)", ".zov"}},
      {"", "m", "k", {"zovlab", "", "zovlab token (~/.zov/token)", ".zov"}},
      {"openai", nullptr, nullptr, {"openai", "", "(not set — local endpoint assumed)", ".zov"}},
      {"local", "qwen3", "", {"local", "qwen3", "(not set — local endpoint assumed)", ".zov"}},
      {"oai-compat", "m", "sk-secret", {"oai-compat", "m", "OPENAI_API_KEY (env)", ".zov"}},
      {"openai-compatible", "m", "sk", {"openai-compatible", "m", "OPENAI_API_KEY (env)", ".zov"}},
      {"anthropic", "m", "k", {"anthropic", "", "(retired — direct-to-Anthropic removed; use zovlab)", ".zov"}},
      {"claude", "m", "k", {"claude", "", "(retired — direct-to-Anthropic removed; use zovlab)", ".zov"}},
      {"anthropic-direct", "m", "k", {"anthropic-direct", "", "(retired — direct-to-Anthropic removed; use zovlab)", ".zov"}},
      {"OpenAI", "m", "k", {"OpenAI", "", "zovlab token (~/.zov/token)", ".zov"}},  // exact comparison
      {" openai", "m", "k", {" openai", "", "zovlab token (~/.zov/token)", ".zov"}},
      {"openrouter", "m", "k", {"openrouter", "", "zovlab token (~/.zov/token)", ".zov"}},
  };
  // All three variables are set or unset on every pass, so no case inherits a value from the one
  // before.
  for (const auto& c : cases) {
    SetEnv("ZOV_PROVIDER", c.provider);
    SetEnv("ZOV_OPENAI_MODEL", c.model);
    SetEnv("OPENAI_API_KEY", c.key);
    RuntimeInfo got = ResolveRuntime(".zov");
    EXPECT_EQ(got.provider, c.want.provider);
    EXPECT_EQ(got.model_override, c.want.model_override) << got.provider;
    EXPECT_EQ(got.api_key_source, c.want.api_key_source) << got.provider;
    EXPECT_EQ(got.zov_dir, ".zov");
  }
  // Cleared afterwards so that later tests in the process do not see these values.
  for (const char* v : {"ZOV_PROVIDER", "ZOV_OPENAI_MODEL", "OPENAI_API_KEY"}) ::unsetenv(v);
}

// Values that YAML would read as something else, or that carry markup,
// survive both output forms.
TEST(ConfigShow, AwkwardValuesRoundTrip) {
  config::Config c = config::Defaults();
  c.Autonomy = "true";
  c.Chat.Model = "5";
  c.Review.Model = "a: b # c";
  c.Classifier.Model = "<x&y>";
  c.Agent.BashAllow = {"go", "- x", "null", "0x1F", "1e3", "Yes", "-.5", "v1.2"};
  // The "~" override would read as null if emitted plain, and the directory path contains a space.
  RuntimeInfo rt{"local", "~", "OPENAI_API_KEY (env)", "/tmp/p q/.zov"};

  YAML::Node y = YAML::Load(ConfigShowYAML(c, &rt));
  EXPECT_EQ(y["config"]["autonomy"].Scalar(), "true");
  // Tag "!" marks a quoted scalar, the same check the loader's Quoted makes.
  EXPECT_EQ(y["config"]["autonomy"].Tag(), "!");  // quoted
  EXPECT_EQ(y["config"]["chat"]["model"].Tag(), "!");
  EXPECT_EQ(y["config"]["review"]["model"].Scalar(), "a: b # c");
  EXPECT_EQ(y["config"]["agent"]["bash_allow"][1].Scalar(), "- x");
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(y["config"]["agent"]["bash_allow"][i].Tag(), "!") << i;
  // "v1.2" matches none of the patterns, so it stays plain and gets the non-specific tag "?".
  EXPECT_EQ(y["config"]["agent"]["bash_allow"][7].Tag(), "?");  // plain where nothing else reads it
  // A quoted "~" loads as a string, not as null.
  EXPECT_FALSE(y["runtime"]["model_override"].IsNull());
  EXPECT_EQ(y["runtime"]["zov_dir"].Scalar(), "/tmp/p q/.zov");

  std::string json = ConfigShowJSON(c, &rt);
  EXPECT_NE(json.find("\\u003cx\\u0026y\\u003e"), std::string::npos);
  auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["config"]["Classifier"]["Model"], "<x&y>");
  EXPECT_EQ(j["runtime"]["model_override"], "~");
}

}  // namespace
}  // namespace zov::cli
