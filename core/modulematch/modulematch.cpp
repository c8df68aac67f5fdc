/*
 * Groups file paths into named modules by glob rules and stores those rules as YAML. Matcher keeps
 * the rules in modules_ and, at the same index, their compiled patterns in compiled_. Every
 * constructor, AddModule and RemoveModule keeps the two vectors in step. MatchPath reports, in
 * rule order, each module with any matching pattern, and MatchPaths inverts that into
 * module-to-paths lists. SaveRules and LoadRulesOrEmpty write and read a top-level "modules" list,
 * wrapping each failure in an Error that names the stage.
 */
#include "core/modulematch/modulematch.h"

#include <filesystem>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "core/base/error.h"
#include "core/base/file.h"

namespace zov::core::modulematch {

namespace {

// The pattern at index i comes from globs[i].
std::vector<glob::Pattern> Compile(const std::vector<std::string>& globs) {
  std::vector<glob::Pattern> out;
  out.reserve(globs.size());
  for (const auto& g : globs) out.emplace_back(g);
  return out;
}

}  // namespace

// compiled_[i] is built from modules_[i].Paths; every lookup relies on this index pairing.
Matcher::Matcher(std::vector<ModuleRule> rules) : modules_(std::move(rules)) {
  compiled_.reserve(modules_.size());
  for (const auto& m : modules_) compiled_.push_back(Compile(m.Paths));
}

Matcher NewMatcher(std::vector<ModuleRule> rules) { return Matcher(std::move(rules)); }

std::vector<std::string> Matcher::MatchPath(std::string_view path) const {
  std::vector<std::string> names;
  for (size_t i = 0; i < modules_.size(); ++i) {
    // The break stops after the first hit, so a module is named at most once per path. Rules
    // sharing one name, which the constructor and the loader do not merge, each add it.
    for (const auto& g : compiled_[i]) {
      if (g.Match(path)) {
        names.push_back(modules_[i].Name);
        break;
      }
    }
  }
  return names;
}

std::unordered_map<std::string, std::vector<std::string>> Matcher::MatchPaths(
    const std::vector<std::string>& paths) const {
  std::unordered_map<std::string, std::vector<std::string>> out;
  for (const auto& p : paths) {
    // A path matching no module appears under no key; a path matching several modules appears
    // under each.
    for (auto& name : MatchPath(p)) out[name].push_back(p);
  }
  return out;
}

// Returns the first rule with that name. The pointer aims into modules_ and is invalidated when
// AddModule appends or RemoveModule erases.
const ModuleRule* Matcher::GetModule(std::string_view name) const {
  for (const auto& m : modules_) {
    if (m.Name == name) return &m;
  }
  return nullptr;
}

std::optional<nlohmann::json> Matcher::GetModulePayload(std::string_view name) const {
  const ModuleRule* m = GetModule(name);
  if (!m) return std::nullopt;
  return nlohmann::json{{"name", m->Name}, {"patterns", nlohmann::json(m->Paths)}};
}

void Matcher::AddModule(const std::string& name, std::vector<std::string> globs) {
  for (size_t i = 0; i < modules_.size(); ++i) {
    if (modules_[i].Name == name) {
      // The globs are compiled before they are moved into Paths, since the move leaves them
      // unusable.
      compiled_[i] = Compile(globs);
      modules_[i].Paths = std::move(globs);
      return;
    }
  }
  // A new name is appended at the end of both vectors, so it is matched last.
  compiled_.push_back(Compile(globs));
  modules_.push_back({name, std::move(globs)});
}

bool Matcher::RemoveModule(std::string_view name) {
  for (size_t i = 0; i < modules_.size(); ++i) {
    if (modules_[i].Name == name) {
      // Both vectors are erased at the same index to keep the pairing.
      modules_.erase(modules_.begin() + static_cast<long>(i));
      compiled_.erase(compiled_.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

void Matcher::SaveRules(const std::string& path) const {
  std::string text;
  try {
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "modules" << YAML::Value;
    if (modules_.empty()) {
      // An empty list is written in flow style, as [].
      out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
      out << YAML::BeginSeq;
      for (const auto& m : modules_) {
        out << YAML::BeginMap << YAML::Key << "name" << YAML::Value << m.Name << YAML::Key << "paths"
            << YAML::Value;
        if (m.Paths.empty()) out << YAML::Flow;
        out << YAML::BeginSeq;
        // Double quotes keep glob characters such as * from being read as YAML syntax.
        for (const auto& p : m.Paths) out << YAML::DoubleQuoted << p;
        out << YAML::EndSeq << YAML::EndMap;
      }
      out << YAML::EndSeq;
    }
    out << YAML::EndMap;
    // Emitter errors are thrown here and wrapped as "marshaling modules" by the catch below.
    if (!out.good()) throw Error(out.GetLastError());
    // The output gains a trailing newline.
    text = std::string(out.c_str()) + "\n";
  } catch (const std::exception& e) {
    throw Error("marshaling modules", e);
  }
  try {
    MakeDirs(std::filesystem::path(path).parent_path().string());
  } catch (const std::exception& e) {
    throw Error("creating directory", e);
  }
  try {
    WriteFileAtomic(path, text);
  } catch (const std::exception& e) {
    throw Error("writing modules file", e);
  }
}

Matcher LoadRulesOrEmpty(const std::string& path) {
  std::optional<std::string> data;
  try {
    data = ReadFileIfExists(path);
  } catch (const std::exception& e) {
    throw Error("reading modules file", e);
  }
  // A missing file gives an empty Matcher without error; a failed read still throws.
  if (!data) return Matcher();
  std::vector<ModuleRule> rules;
  try {
    YAML::Node root = YAML::Load(*data);
    // An empty document or a null or absent "modules" gives no rules. A module without "name" gets
    // an empty name, and one without "paths" gets an empty list.
    if (root.IsDefined() && !root.IsNull()) {
      if (!root.IsMap()) throw Error("the document is not a mapping");
      YAML::Node modules = root["modules"];
      if (modules && !modules.IsNull()) {
        if (!modules.IsSequence()) throw Error("\"modules\" is not a list");
        for (const auto& item : modules) {
          if (!item.IsMap()) throw Error("a module is not a mapping");
          ModuleRule rule;
          if (YAML::Node name = item["name"]; name && !name.IsNull()) {
            if (!name.IsScalar()) throw Error("\"name\" is not a string");
            rule.Name = name.as<std::string>();
          }
          if (YAML::Node paths = item["paths"]; paths && !paths.IsNull()) {
            if (!paths.IsSequence()) throw Error("\"paths\" of module \"" + rule.Name + "\" is not a list");
            for (const auto& p : paths) {
              if (!p.IsScalar()) throw Error("a path of module \"" + rule.Name + "\" is not a string");
              rule.Paths.push_back(p.as<std::string>());
            }
          }
          rules.push_back(std::move(rule));
        }
      }
    }
  } catch (const std::exception& e) {
    // Every failure in this block, including the Errors thrown above and conversion errors from
    // as<std::string>, is rethrown as "parsing modules file".
    throw Error("parsing modules file", e);
  }
  return Matcher(std::move(rules));
}

}  // namespace zov::core::modulematch
