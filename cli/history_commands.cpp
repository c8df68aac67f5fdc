// Diff, status and log, with the hidden `log ingest` of agent transcripts.
#include "cli/app.h"
#include "cli/diff.h"
#include "cli/families.h"
#include "cli/log.h"
#include "cli/status.h"

namespace zov::cli {

namespace {

// The long help of `diff`. Its examples use -p/--patch, --name-only and --stat, which are
// registered on diff below, so a renamed flag must be changed in both places.
const char* const kDiffLong =
    "Show semantic differences between snapshots.\n"
    "\n"
    "With no arguments, compares the last snapshot against the working directory.\n"
    "This is the recommended way to see what changed after 'zov capture'.\n"
    "\n"
    "By default shows semantic diff (functions, classes, JSON keys changed).\n"
    "Use -p/--patch for git-style line-level diff.\n"
    "\n"
    "Examples:\n"
    "  zov diff                          # Semantic diff: @snap:last vs working directory\n"
    "  zov diff -p                       # Line-level diff like git\n"
    "  zov diff @snap:prev @snap:last    # Compare two snapshots\n"
    "  zov diff --name-only              # Just file paths\n"
    "  zov diff --stat                   # Summary with insertions/deletions";

// The long help of `log`. "-n 20" is the short form of --limit, whose default of 10 matches the
// "Last 10 snapshots" example; every other flag named here is registered on log below.
const char* const kLogLong =
    "Show chronological log of snapshots, like git log.\n"
    "\n"
    "Examples:\n"
    "  zov log                        # Last 10 snapshots\n"
    "  zov log -n 20                  # Last 20 snapshots\n"
    "  zov log --oneline              # Compact one-line format\n"
    "  zov log --author alice         # Filter by author\n"
    "  zov log --grep=\"auth\"          # Search commit messages\n"
    "  zov log --since=\"2 weeks ago\"  # Date range\n"
    "  zov log --stat                 # File changes per snapshot";

}  // namespace

// Registers diff and status in group "diff" and log in "advanced", with `log ingest` as a hidden
// subcommand of log.
void AddHistoryCommands(Command& root) {
  // RangeArgs(0, 2) accepts zero, one or two refs. --dir, with default ".", is the directory the
  // snapshot is compared against when no head ref is given.
  root.Add({.use = "diff [base-ref] [head-ref]",
            .short_help = "Show semantic differences between snapshots",
            .long_help = kDiffLong,
            .group = "diff",
            .args = RangeArgs(0, 2),
            .run = RunDiff,
            .flags = {Flag::String("dir", ".", "Directory to compare against (when comparing snapshot vs working dir)"),
                      Flag::Bool("name-only", "Output just paths with status prefixes (A/M/D)"),
                      Flag::Bool("semantic", "Show semantic diff (default, use --name-only to disable)"),
                      Flag::Bool("json", "Output diff as JSON (implies --semantic)"),
                      Flag::Bool("explain", "Show detailed explanation of what this command does"),
                      Flag::Bool("patch", "Show line-level diff (like git diff)").Short('p'),
                      Flag::Bool("stat", "Show diffstat summary (files changed, insertions, deletions)"),
                      Flag::Bool("force", "Skip stale baseline warning")}});
  // status has no .args limit set here. An empty --against stands for the default baseline, which
  // the flag's help names as @snap:last.
  root.Add({.use = "status",
            .short_help = "Show Zov status and pending changes",
            .group = "diff",
            .run = RunStatus,
            .flags = {Flag::String("dir", ".", "Directory to check for changes"),
                      Flag::String("against", "", "Baseline ref/selector to compare against (default: @snap:last)"),
                      Flag::Bool("name-only", "Output just paths with status prefixes (A/M/D)"),
                      Flag::Bool("json", "Output as JSON"),
                      Flag::Bool("semantic", "Include semantic change type analysis for modified files"),
                      Flag::Bool("explain", "Show detailed explanation of what this command does")}});
  // Add returns the new command, so ingest below can be attached under log instead of the root.
  Command& log = root.Add(
      {.use = "log",
       .short_help = "Show chronological log of snapshots and changesets",
       .long_help = kLogLong,
       .group = "advanced",
       .run = RunLog,
       .flags = {Flag::Int("limit", 10, "Number of entries to show").Short('n'),
                 Flag::Bool("oneline", "Show each snapshot on one line"),
                 Flag::String("author", "", "Filter by author name or email"),
                 Flag::String("grep", "", "Filter by commit message substring"),
                 Flag::String("since", "", "Show snapshots after date (e.g. '2 weeks ago', '2026-04-01')"),
                 Flag::String("until", "", "Show snapshots before date (e.g. 'yesterday', '2026-04-07')"),
                 Flag::Bool("stat", "Show diffstat for each snapshot"), Flag::Bool("json", "Output as JSON array")}});
  // Hidden from help and with its errors silenced. Its run handler is NotAvailable, and its flags
  // are still declared, --source defaulting to "claude-code".
  log.Add({.use = "ingest",
           .short_help = "Ingest an agent session transcript into a loop record (.zov/loops/<session>.json)",
           .run = NotAvailable,
           .flags = {Flag::String("transcript", "", "path to the session JSONL (CLI/backfill mode)"),
                     Flag::String("cwd", "", "session working dir (defaults to the transcript-encoded path or $PWD)"),
                     Flag::String("source", "claude-code", "claude-code | codex"),
                     Flag::String("status", "", "override the computed status (e.g. done)")},
           .hidden = true,
           .silence_errors = true});
}

}  // namespace zov::cli
