/*
 * Loads the safety gate's per-project settings from gate.yaml. LoadConfig reads the file and
 * returns a default Config when the file is absent. Otherwise it passes the text to Parse, which
 * sets only the keys that are present and rejects values of the wrong shape. Failures from either
 * step are rethrown with the file path as context.
 */
#include "engine/safetygate/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"

namespace zov::engine::safetygate {

namespace {

// Converts a scalar node to int64_t and turns yaml-cpp's conversion error into one that names the
// key, e.g. "auto_threshold: expected an integer: ...".
int64_t ReadInt(const YAML::Node& node, const char* key) {
  try {
    return node.as<int64_t>();
  } catch (const YAML::Exception& e) {
    throw Error(fmt::format("{}: expected an integer: {}", key, e.what()));
  }
}

Config Parse(const std::string& text) {
  Config config;
  YAML::Node root = YAML::Load(text);
  // An empty or comment-only document loads as null and gives the defaults.
  if (root.IsNull()) return config;
  if (!root.IsMap()) throw Error("the document is not a mapping");
  // Only these three keys are read; others, such as snapshot_id, are ignored.
  if (YAML::Node n = root["auto_threshold"]; n && !n.IsNull()) config.AutoThreshold = ReadInt(n, "auto_threshold");
  if (YAML::Node n = root["block_threshold"]; n && !n.IsNull()) config.BlockThreshold = ReadInt(n, "block_threshold");
  if (YAML::Node n = root["protected"]; n && !n.IsNull()) {
    if (!n.IsSequence()) throw Error("protected: expected a list");
    for (const auto& item : n) {
      // A bare "-" item is kept as an empty glob rather than rejected.
      if (item.IsNull()) {
        config.Protected.emplace_back();
      } else if (item.IsScalar()) {
        config.Protected.push_back(item.Scalar());
      } else {
        throw Error("protected: expected a list of text");
      }
    }
  }
  // This runs after reading, so an explicit block_threshold of 0 resolves to
  // kDefaultBlockThreshold.
  if (config.BlockThreshold == 0) config.BlockThreshold = kDefaultBlockThreshold;
  return config;
}

}  // namespace

Config LoadConfig(const std::string& zov_dir) {
  const std::string path = lexpath::Join(zov_dir, "gate.yaml");
  std::optional<std::string> text;
  try {
    text = ReadFileIfExists(path);
  } catch (const std::exception& e) {
    throw Error(fmt::format("reading {}", path), e);
  }
  // A missing file is not an error and yields the defaults.
  if (!text) return Config{};
  try {
    return Parse(*text);
  } catch (const std::exception& e) {
    throw Error(fmt::format("parsing {}", path), e);
  }
}

}  // namespace zov::engine::safetygate
