// The `config show` command: the project settings as loaded from the data
// directory, with a block on the model provider that the environment selects.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/config/config.h"

namespace zov::cli {

// The provider that ZOV_PROVIDER selects and where its key comes from.
struct RuntimeInfo {
  std::string provider;
  std::string model_override;  // left out of the output when empty
  std::string api_key_source;
  std::string zov_dir;
};

// The runtime block for the environment, with zov_dir as given. ZOV_PROVIDER
// is compared exactly, without trimming or case folding.
RuntimeInfo ResolveRuntime(const std::string& zov_dir);

// The two output forms; runtime null prints the settings alone (--quiet).
// JSON writes the settings with their field names, YAML with their keys.
std::string ConfigShowJSON(const config::Config& c, const RuntimeInfo* runtime);
std::string ConfigShowYAML(const config::Config& c, const RuntimeInfo* runtime);

// zov config show [--json] [--quiet]
void runConfigShow(Invocation& inv);

}  // namespace zov::cli
