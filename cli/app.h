// Process start of `zov`: the process-wide values that handlers read, the
// command tree, and the entry that parses a command line, runs the steps
// around the chosen handler and turns its outcome into an exit status.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"

namespace zov::cli {

// Release number of this build.
inline constexpr std::string_view Version = "0.35.76";
// Name of the hosted service in messages.
inline constexpr std::string_view SiteName = "Zovlab";
// Commit stamped by the build; empty or "unknown" when none is known.
extern const std::string_view GitSHA;
// Version, or Version + "+" + GitSHA when a commit is known.
std::string RootVersionString();

// The project's data directory, resolved once at start from the working
// directory (ZOV_DIR, else .zov, else .git/zov, else .zov). Commands that
// work on another project set it before opening that project's database.
extern std::string zovDir;
// On while `init` or a bridge command runs sub-steps that must stay quiet.
extern bool initMode;

// Files derived from zovDir and the user directory.
std::string CIPolicyFile();          // zovDir/rules/ci-policy.yaml
std::string ModuleRulesFile();       // zovDir/rules/modules.yaml
std::string CoverageMapFile();       // zovDir/coverage-map.json
std::string ContractRegistryFile();  // zovDir/contracts.json
std::string updateCheckFile();       // update-check.json in the user directory

// The whole command tree of `zov`, with the root's groups, persistent flags
// and version.
Command BuildRootCommand();

// Handler of commands whose implementation is not part of this build: fails
// with a message that says so.
void NotAvailable(Invocation& inv);

// Runs one command line (argv[0] is the program) and returns the exit status.
int Main(int argc, char** argv);

}  // namespace zov::cli
