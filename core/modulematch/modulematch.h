// Module rules: named logical areas of a repository, each a list of path
// globs, kept in a small YAML file (rules/modules.yaml in the data
// directory):
//
//   modules:
//     - name: api
//       paths:
//         - src/api/**
//
// A path may belong to several modules or to none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/glob/glob.h"

namespace zov::core::modulematch {

struct ModuleRule {
  std::string Name;                // compared exactly
  std::vector<std::string> Paths;  // globs over repository-relative "/" paths
};

struct ModulesConfig {
  std::vector<ModuleRule> Modules;
};

// Holds the rules in file order and answers which modules a path is in.
class Matcher {
 public:
  explicit Matcher(std::vector<ModuleRule> rules = {});

  // Names of the rules with a glob matching path, in rule order, each rule once.
  std::vector<std::string> MatchPath(std::string_view path) const;

  // Module name -> the given paths it matches, in the given order. Modules
  // matching none are absent.
  std::unordered_map<std::string, std::vector<std::string>> MatchPaths(const std::vector<std::string>& paths) const;

  // The matcher's own rules; ask again after AddModule or RemoveModule.
  const std::vector<ModuleRule>& GetAllModules() const { return modules_; }
  const ModuleRule* GetModule(std::string_view name) const;

  // {"name": ..., "patterns": [...]}, the payload of the rule's Module node.
  std::optional<nlohmann::json> GetModulePayload(std::string_view name) const;

  // Replaces the globs of the first rule of that name in place, or appends a new rule.
  void AddModule(const std::string& name, std::vector<std::string> globs);
  // Removes the first rule of that name; false when there is none.
  bool RemoveModule(std::string_view name);

  // Writes the rules as YAML to path, creating its directory; the file is
  // replaced atomically. Throws zov::Error.
  void SaveRules(const std::string& path) const;

 private:
  std::vector<ModuleRule> modules_;
  std::vector<std::vector<glob::Pattern>> compiled_;  // parallel to modules_
};

Matcher NewMatcher(std::vector<ModuleRule> rules);

// The rules of the file at path; no file gives no rules. Throws zov::Error
// ("reading modules file: ...", "parsing modules file: ...").
Matcher LoadRulesOrEmpty(const std::string& path);

}  // namespace zov::core::modulematch
