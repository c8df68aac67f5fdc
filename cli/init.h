// `zov init`: turns the working directory into a project in one step (data
// directory, .gitignore line, baseline commit, module rules, agent guide,
// database, history import, git hooks, first capture). Every step after the
// database exists is best-effort: its failure is reported and init still
// succeeds.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"

namespace zov::cli {

void RunInit(Invocation& inv);

// The module rules file that init writes when none exists (379 bytes).
extern const std::string_view kModulesHeader;
// The agent guide written to <data dir>/AGENTS.md.
extern const std::string_view kAgentGuide;
// The note put in front of agent instruction files; kAIContextMarker tells
// that a file carries it already.
extern const std::string_view kAIContextNote;
inline constexpr std::string_view kAIContextMarker = "Zov MCP tools";

// Appends entry as a line of .gitignore in the working directory unless a
// line equals it (trimmed); completes a final line first. A .gitignore that
// cannot be read, and write failures, are left alone.
void ensureGitignore(std::string_view entry);

// In a git repository without a commit: commits everything git does not
// ignore as "Initial commit (zov init)", with a fixed local identity when git
// has none. Returns whether it committed; throws "git add failed: ..." or
// "git commit failed: ...".
bool ensureGitBaselineCommit(const std::string& dir);

// Puts kAIContextNote in front of the agent instruction files that exist in
// the working directory and lack the marker; through a temporary file, mode
// kept; symbolic links are left alone.
void writeAIContextFiles();

}  // namespace zov::cli
