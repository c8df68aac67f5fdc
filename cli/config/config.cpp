/*
 * Turns config.yaml into a Config. Load reads the file from the data directory, starts from
 * Defaults(), and lets Decode overwrite only the keys that are present. It then puts back the
 * defaults for empty model names and for a max_agents below 1. Decode walks each known section
 * through Section and Get, which pass an undefined node onward when a section is absent, so each
 * Read helper returns early and the default stands. Every type mismatch goes through Mismatch, and
 * Load wraps that Error with the path.
 */
#include "cli/config/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/base/error.h"
#include "core/base/file.h"

namespace zov::cli::config {

namespace {

// Decoding failures name the key and the line, as the file's author sees it.
[[noreturn]] void Mismatch(const YAML::Node& node, const std::string& key, const char* want) {
  throw Error(fmt::format("line {}: cannot read {} as {}", node.Mark().line + 1, key, want));
}

// A missing key (undefined) and `key:` or `key: ~` (null) both count as absent, so the Read
// helpers leave the default in place for either.
bool Present(const YAML::Node& node) { return node.IsDefined() && !node.IsNull(); }

// A quoted scalar is text even when it spells a number or a switch.
bool Quoted(const YAML::Node& node) { return node.Tag() == "!"; }

// Any scalar is accepted as text, quoted or not, so `model: 5` yields "5"; maps and lists are
// rejected.
void ReadText(const YAML::Node& node, const std::string& key, std::string& out) {
  if (!Present(node)) return;
  if (!node.IsScalar()) Mismatch(node, key, "text");
  out = node.Scalar();
}

void ReadInt(const YAML::Node& node, const std::string& key, int64_t& out) {
  if (!Present(node)) return;
  int64_t v;
  // Quoted scalars are refused even when they spell a number, so `timeout: "60"` is an error
  // rather than 60; a fraction such as 1.5 fails the decode too. out is written only after every
  // check passes.
  if (!node.IsScalar() || Quoted(node) || !YAML::convert<int64_t>::decode(node, v)) Mismatch(node, key, "an integer");
  out = v;
}

void ReadBool(const YAML::Node& node, const std::string& key, bool& out) {
  if (!Present(node)) return;
  bool v;
  if (!node.IsScalar() || Quoted(node) || !YAML::convert<bool>::decode(node, v)) Mismatch(node, key, "true or false");
  out = v;
}

void ReadTextList(const YAML::Node& node, const std::string& key, std::vector<std::string>& out) {
  if (!Present(node)) return;
  if (!node.IsSequence()) Mismatch(node, key, "a list");
  // Items collect in a local vector and replace out at the end, so a present list replaces the
  // default wholesale instead of appending to it.
  std::vector<std::string> items;
  for (const YAML::Node& item : node) {
    if (!item.IsScalar()) Mismatch(item, key, "a list of text");
    items.push_back(item.Scalar());
  }
  out = std::move(items);
}

// The section under key, or an undefined node when it is absent or null.
YAML::Node Section(const YAML::Node& doc, const char* key) {
  YAML::Node node = doc[key];
  // Absent and null sections both become undefined, so `agent:` with nothing under it keeps every
  // agent default.
  if (!Present(node)) return YAML::Node(YAML::NodeType::Undefined);
  if (!node.IsMap()) Mismatch(node, key, "a mapping");
  return node;
}

// Looks up key in a section that may be absent.
YAML::Node Get(const YAML::Node& section, const char* key) {
  // An undefined section has nothing to index, so every key in it reads as absent.
  if (!section.IsDefined()) return YAML::Node(YAML::NodeType::Undefined);
  return section[key];
}

// Keys are read by name one at a time; any key not listed here, whether at top level or inside a
// section, is never looked at, which is how unknown keys are ignored.
void Decode(const YAML::Node& doc, Config& c) {
  // An empty file, a lone comment, "---" or "~" loads as a null or undefined document, so the
  // defaults stand.
  if (!Present(doc)) return;
  if (!doc.IsMap()) Mismatch(doc, "the file", "a mapping");

  YAML::Node agent = Section(doc, "agent");
  ReadText(Get(agent, "model"), "agent.model", c.Agent.Model);
  ReadInt(Get(agent, "timeout"), "agent.timeout", c.Agent.TimeoutSeconds);
  ReadInt(Get(agent, "idle_timeout"), "agent.idle_timeout", c.Agent.IdleTimeoutSeconds);
  ReadTextList(Get(agent, "bash_allow"), "agent.bash_allow", c.Agent.BashAllow);
  ReadBool(Get(agent, "auto_test"), "agent.auto_test", c.Agent.AutoTest);

  YAML::Node planner = Section(doc, "planner");
  ReadText(Get(planner, "model"), "planner.model", c.Planner.Model);
  ReadInt(Get(planner, "max_agents"), "planner.max_agents", c.Planner.MaxAgents);

  ReadText(Get(Section(doc, "chat"), "model"), "chat.model", c.Chat.Model);
  ReadText(Get(Section(doc, "classifier"), "model"), "classifier.model", c.Classifier.Model);
  ReadText(Get(Section(doc, "review"), "model"), "review.model", c.Review.Model);
  ReadBool(Get(Section(doc, "triage"), "enabled"), "triage.enabled", c.Triage.Enabled);
  ReadText(doc["autonomy"], "autonomy", c.Autonomy);

  YAML::Node staleness = Section(doc, "staleness");
  ReadBool(Get(staleness, "strict"), "staleness.strict", c.Staleness.Strict);
  ReadInt(Get(staleness, "refuse_after_intersecting"), "staleness.refuse_after_intersecting",
          c.Staleness.RefuseAfterIntersecting);
  ReadInt(Get(staleness, "inline_budget_ms"), "staleness.inline_budget_ms", c.Staleness.InlineBudgetMS);

  ReadBool(Get(Section(doc, "bridge"), "auto_import"), "bridge.auto_import", c.Bridge.AutoImport);
}

}  // namespace

Config Defaults() {
  Config c;
  // BashAllow is left empty here; fields not named keep the records' zero values, such as
  // Staleness.Strict false and RefuseAfterIntersecting 0.
  c.Agent = {.Model = kDefaultAgentModel, .TimeoutSeconds = 1800, .IdleTimeoutSeconds = 300, .AutoTest = true};
  c.Planner = {.Model = kDefaultPlannerModel, .MaxAgents = kDefaultMaxAgents};
  c.Chat.Model = kDefaultChatModel;
  c.Classifier.Model = kDefaultClassifierModel;
  c.Review.Model = kDefaultReviewModel;
  c.Triage.Enabled = true;
  c.Staleness.InlineBudgetMS = 2000;
  c.Bridge.AutoImport = true;
  return c;
}

Config Load(const std::string& dataDir) {
  // An empty dataDir reads config.yaml from the working directory.
  std::string path = dataDir.empty() ? "config.yaml" : dataDir + "/config.yaml";
  std::optional<std::string> text;
  try {
    // Only a failure to read is caught here; a missing file gives no text and is not an error.
    text = ReadFileIfExists(path);
  } catch (const std::exception& e) {
    throw Error(fmt::format("reading {}", path), e);
  }
  // Defaults are taken before the early return, so a missing file and an empty one give the same
  // result.
  Config c = Defaults();
  if (!text) return c;
  try {
    // YAML syntax errors and Mismatch errors land in the same catch, so both get the "parsing
    // <path>" prefix.
    Decode(YAML::Load(*text), c);
  } catch (const std::exception& e) {
    throw Error(fmt::format("parsing {}", path), e);
  }
  // ReadText accepts empty text, so an empty model such as `review: {model: ""}` is put back to
  // its default here, after decoding.
  if (c.Agent.Model.empty()) c.Agent.Model = kDefaultAgentModel;
  if (c.Planner.Model.empty()) c.Planner.Model = kDefaultPlannerModel;
  if (c.Chat.Model.empty()) c.Chat.Model = kDefaultChatModel;
  if (c.Classifier.Model.empty()) c.Classifier.Model = kDefaultClassifierModel;
  if (c.Review.Model.empty()) c.Review.Model = kDefaultReviewModel;
  // A max_agents of 0 or -2 reverts to kDefaultMaxAgents (5), while 12 stays; other integers, such
  // as timeout 0, are left as written.
  if (c.Planner.MaxAgents < 1) c.Planner.MaxAgents = kDefaultMaxAgents;
  return c;
}

}  // namespace zov::cli::config
