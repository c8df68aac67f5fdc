// The project settings file `config.yaml` in the data directory: models and
// limits of the agents that zov starts, how graph queries treat drift from
// git, and whether the git-to-graph import hooks belong to the repository.
// The user edits the file; zov only reads it.
//
//   agent:
//     timeout: 3600
//   staleness:
//     strict: true
//
// changes two settings and keeps every other default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::cli::config {

// Default-constructed records are all zero values (empty models, 0, false):
// what a caller works with when Load failed. Defaults() gives the defaults.
struct AgentConfig {
  std::string Model;               // agent.model
  int64_t TimeoutSeconds = 0;      // agent.timeout
  int64_t IdleTimeoutSeconds = 0;  // agent.idle_timeout
  std::vector<std::string> BashAllow;  // agent.bash_allow: allowed leading command names; empty allows all
  bool AutoTest = false;           // agent.auto_test

  bool operator==(const AgentConfig&) const = default;
};

struct PlannerConfig {
  std::string Model;      // planner.model
  int64_t MaxAgents = 0;  // planner.max_agents: most tasks in one plan

  bool operator==(const PlannerConfig&) const = default;
};

struct ChatConfig {
  std::string Model;  // chat.model

  bool operator==(const ChatConfig&) const = default;
};

struct ClassifierConfig {
  std::string Model;  // classifier.model

  bool operator==(const ClassifierConfig&) const = default;
};

struct ReviewConfig {
  std::string Model;  // review.model

  bool operator==(const ReviewConfig&) const = default;
};

struct TriageConfig {
  bool Enabled = false;  // triage.enabled

  bool operator==(const TriageConfig&) const = default;
};

struct StalenessConfig {
  bool Strict = false;                  // staleness.strict: stale-suspect answers exit 75
  int64_t RefuseAfterIntersecting = 0;  // staleness.refuse_after_intersecting
  int64_t InlineBudgetMS = 0;           // staleness.inline_budget_ms: 0 or less turns the catch-up off

  bool operator==(const StalenessConfig&) const = default;
};

struct BridgeConfig {
  bool AutoImport = false;  // bridge.auto_import

  bool operator==(const BridgeConfig&) const = default;
};

struct Config {
  AgentConfig Agent;
  PlannerConfig Planner;
  ChatConfig Chat;
  ClassifierConfig Classifier;
  ReviewConfig Review;
  TriageConfig Triage;
  std::string Autonomy;  // autonomy
  StalenessConfig Staleness;
  BridgeConfig Bridge;

  bool operator==(const Config&) const = default;
};

inline constexpr const char* kDefaultAgentModel = "z-ai/glm-5.1";
inline constexpr const char* kDefaultPlannerModel = "deepseek/deepseek-v4-pro";
inline constexpr const char* kDefaultChatModel = "z-ai/glm-5.1";
inline constexpr const char* kDefaultClassifierModel = "anthropic/claude-opus-5";
inline constexpr const char* kDefaultReviewModel = "anthropic/claude-opus-5";
inline constexpr int64_t kDefaultMaxAgents = 5;

// Every setting at its default.
Config Defaults();

// Reads <dataDir>/config.yaml over the defaults: present keys replace their
// default, absent and unknown keys change nothing, a null value counts as
// absent. An empty model and a max_agents below 1 get their defaults again;
// no other value is corrected (an explicit 0 or false stays). A missing or
// empty file gives the defaults. Throws zov::Error "reading <path>: <cause>"
// or "parsing <path>: <cause>"; the caller then works with Config{}.
Config Load(const std::string& dataDir);

}  // namespace zov::cli::config
