#include "cli/app.h"

#include "cli/dbhelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/helpers.h"
#include "cli/hooks.h"
#include "core/base/error.h"
#include "engine/zovpath/zovpath.h"

#ifndef ZOV_GIT_SHA
#define ZOV_GIT_SHA ""
#endif

namespace zov::cli {

const std::string_view GitSHA = ZOV_GIT_SHA;
std::string zovDir;
bool initMode = false;

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  return dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

void Write(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

// The marker sits at the repository's top level, which is the working
// directory or one of its parents unless git is pointed elsewhere. Looking
// for the file first spares every start-up outside such a clone a git run.
bool MarkerMayExist() {
  if (std::getenv("GIT_DIR") != nullptr || std::getenv("GIT_WORK_TREE") != nullptr) return true;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return true;
  std::string dir = buf;
  while (true) {
    if (Exists(Join(dir, ".zov.yaml"))) return true;
    if (dir == "/" || dir.empty()) return false;
    size_t slash = dir.find_last_of('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

// A clone that carries `.zov.yaml` but no data directory lost its local state
// (hooks, graph) in `git clone`: say how to re-link it.
void WarnUnlinkedClone() {
  if (Exists(zovDir) || !MarkerMayExist()) return;
  auto marker = readRepoRegistrationMarker();
  if (!marker) return;
  // The marker comes with the clone: keep its text from steering the terminal.
  auto printable = [](std::string s) {
    for (char& c : s)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return s;
  };
  std::string prefix = stderrColor ? "\x1b[31mzov:\x1b[0m" : "zov:";
  std::string cmd = stderrColor ? "\x1b[1mzov init\x1b[0m" : "zov init";
  Write(stderr, fmt::format("{} this clone of {}/{} is registered on {} but has no local zov state (fresh clone?)\n",
                            prefix, printable(marker->Org), printable(marker->Repo), printable(marker->Remote)));
  Write(stderr, fmt::format("     run {} to re-link it (restores hooks and resumes syncing)\n", cmd));
}

// Runs before every handler, never for help, the version or a rejected
// command line. Steps added here swallow their own failures.
void PreRun(Invocation& inv) {
  // A command's own --verbose (spawn list) hides the root's; only the root's turns on debug lines.
  const Command* root = &inv.command();
  while (root->parent != nullptr) root = root->parent;
  const Flag* flag = inv.command().FindFlag("verbose");
  bool from_flag = flag != nullptr && flag >= root->persistent_flags.data() &&
                   flag < root->persistent_flags.data() + root->persistent_flags.size() && inv.Bool("verbose");
  verbose = from_flag || VerboseFromEnv();
  initColors();
  selfHealHooks();
  // Only the count of arguments: they may carry secrets (ci secret-set, auth login --token).
  debugf("run {} with {} argument(s), data dir {}", inv.command().Path(), inv.Args().size(), zovDir);
}

// Runs after a handler that succeeded. Anything added here (the telemetry
// flush) must be bounded in time: it must never hold up the exit.
void PostRun(Invocation&) {}

void PrintError(const Command* cmd, const std::string& message) {
  if (cmd == nullptr || !cmd->silence_errors) Write(stderr, "Error: " + message + "\n");
}

}  // namespace

std::string RootVersionString() {
  std::string v(Version);
  if (!GitSHA.empty() && GitSHA != "unknown") v += "+" + std::string(GitSHA);
  return v;
}

std::string CIPolicyFile() { return Join(zovDir, "rules/ci-policy.yaml"); }
std::string ModuleRulesFile() { return Join(zovDir, "rules/modules.yaml"); }
std::string CoverageMapFile() { return Join(zovDir, "coverage-map.json"); }
std::string ContractRegistryFile() { return Join(zovDir, "contracts.json"); }
std::string updateCheckFile() {
  const char* home = std::getenv("HOME");
  return UserPath(home != nullptr ? home : "", {"update-check.json"});
}

void NotAvailable(Invocation& inv) {
  throw Error(fmt::format("'{}' is not available in this build", inv.command().Path()));
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  zovDir = engine::zovpath::Resolve(".");
  modulesRulesPath = ModuleRulesFile();
  Command root = BuildRootCommand();

  if (args.empty() || args[0] != "init") {
    initColors();
    WarnUnlinkedClone();
  }

  ParseResult parsed;
  try {
    parsed = Parse(root, args);
  } catch (const ParseError& e) {
    PrintError(e.command, e.message);
    if (e.suggest_help && (e.command == nullptr || !e.command->silence_errors))
      Write(stderr, fmt::format("Run '{} --help' for usage.\n", e.command ? e.command->Path() : root.Path()));
    Write(stderr, e.message + "\n");
    return 1;
  }
  if (!parsed.notice.empty()) Write(stderr, parsed.notice);

  switch (parsed.action) {
    case ParseResult::Action::Help:
      Write(stdout, HelpText(*parsed.command));
      return 0;
    case ParseResult::Action::Version:
      Write(stdout, fmt::format("{} version {}\n", root.Name(), root.version));
      return 0;
    case ParseResult::Action::Run:
      break;
  }

  Invocation& inv = *parsed.invocation;
  try {
    PreRun(inv);
    if (std::string missing = inv.CheckRequiredFlags(); !missing.empty()) throw Error(missing);
    inv.command().run(inv);
    std::fflush(stdout);
    PostRun(inv);
  } catch (const ExitStatus& status) {
    std::fflush(stdout);
    return status.code;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    PrintError(&inv.command(), e.what());
    Write(stderr, std::string(e.what()) + "\n");
    return 1;
  } catch (...) {
    std::fflush(stdout);
    PrintError(&inv.command(), "unexpected failure");
    Write(stderr, "unexpected failure\n");
    return 1;
  }
  return 0;
}

}  // namespace zov::cli
