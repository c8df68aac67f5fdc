// The git hooks that keep the graph in step with git: six shell scripts that
// this program writes into the repository's hook directory and recognises
// afterwards by their marker line. `pre-commit` captures before each commit,
// `pre-push` starts a background push, and the four bridge hooks
// (`post-commit`, `post-merge`, `post-checkout`, `post-rewrite`) import new
// commits through `zov bridge import`. A hook without the marker is the
// user's and is never written or removed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace zov::cli {

// A hook file is managed when its text holds the marker anywhere; it is
// current when it also holds the version line.
inline constexpr std::string_view kHookMarker = "# zov-managed-hook";
inline constexpr std::string_view kHookVersionLine = "# zov-managed-hook v8";

inline constexpr std::array<std::string_view, 6> kManagedHooks = {"pre-commit",  "pre-push",      "post-commit",
                                                                  "post-merge",  "post-checkout", "post-rewrite"};
inline constexpr std::array<std::string_view, 4> kBridgeHooks = {"post-commit", "post-merge", "post-checkout",
                                                                 "post-rewrite"};

// The current script of one of the six hooks.
std::string hookScript(std::string_view name);

// Where git runs the repository's hooks from, as `git rev-parse --git-path
// hooks` reports it at the top level (linked worktrees, submodules and
// core.hooksPath included).
struct HookDir {
  std::string path;     // absolute
  std::string display;  // relative to the working directory when inside it, as in ".git/hooks"
  // core.hooksPath names a directory outside the work tree and the git
  // directory: hooks are not written there.
  bool outside = false;
};

// The hook directory of the repository in the working directory, or none
// when git cannot tell (no repository, no git). Read from `.git` without a
// git run where that is certain (cli/plaingit.h).
std::optional<HookDir> gitHookDir();

// Whether the bridge hooks belong in the repository: the bridge sentinel
// exists, or the project settings cannot be loaded, or bridge.auto_import.
bool importHooksWanted();

// Writes the script beside the path and renames it over the path, mode 0755.
void writeHookAtomic(const std::string& path, std::string_view script);

// Rewrites a managed hook whose version line is not the current one; leaves
// anything else alone. Never throws.
void upgradeIfOldZovHook(const std::string& path, std::string_view script);

// Installs a missing bridge hook or rewrites a managed one; a foreign one is
// reported and kept. Messages on standard output unless initMode; never throws.
void installOrUpgradeBridgeHook(const HookDir& dir, std::string_view name);

// `hook install` without its command: fails "not a git repository (no .git
// directory)", "creating hooks directory: ...", "writing pre-commit hook:
// ..." or, for a core.hooksPath outside the repository, a refusal naming it.
void runHookInstall();
// `hook uninstall`: removes every managed hook, reports foreign ones.
void runHookUninstall();

void RunHookInstall(Invocation& inv);
void RunHookUninstall(Invocation& inv);

// Before every command: upgrades stale managed hooks in place. Installs
// nothing, prints nothing, never fails.
void selfHealHooks();

}  // namespace zov::cli
