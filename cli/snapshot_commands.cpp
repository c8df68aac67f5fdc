// Snapshot commands: capture, snap, snapshot, changeset, import, list, dump,
// graph and completion.
#include "cli/app.h"
#include "cli/capture.h"
#include "cli/families.h"
#include "cli/import.h"
#include "cli/snapshot_ops.h"

namespace zov::cli {

namespace {

// Long help for capture, used as its long_help below. The steps and the equivalent command line
// are text only; the work itself is done by RunCapture.
const char* const kCaptureLong =
    "Capture your project (snapshot + analyze) in one step.\n"
    "\n"
    "This is the recommended way to get started with Zov. It:\n"
    "  1. Creates a snapshot of your files\n"
    "  2. Analyzes symbols (functions, classes, methods)\n"
    "  3. Builds the call graph (imports and dependencies)\n"
    "  4. Updates module mappings\n"
    "\n"
    "Examples:\n"
    "  zov capture              # Capture the current directory\n"
    "  zov capture src/         # Capture a specific path\n"
    "  zov capture --explain    # Explain what capture does\n"
    "\n"
    "Equivalent to: zov snap . && zov analyze symbols @snap:last && zov analyze calls @snap:last\n"
    "\n"
    "First step of the 2-minute value path:\n"
    "  zov capture → zov diff → zov review open → zov ci plan";

// Long help for snap. RunSnap in snapshot_ops.cpp sets only the dir field of SnapshotRun, so
// RunSnapshot always takes the directory branch and never opens a Git source for this command.
const char* const kSnapLong =
    "Quick directory snapshot that ignores Git entirely.\n"
    "\n"
    "Examples:\n"
    "  zov snap            # Snapshot the current directory\n"
    "  zov snap src/       # Snapshot a specific path\n"
    "  zov snap ./build    # Snapshot build output\n"
    "\n"
    "Equivalent to: zov snapshot create --dir <path>\n"
    "\n"
    "  - Never reads Git\n"
    "  - Includes uncommitted changes\n"
    "  - Works without a Git repository\n"
    "  - Suits workspaces, CI and local development";

// Long help for snapshot create. RunSnapshot rejects any positional argument and stops with an
// error box when neither --git nor --dir is set. When both are set, --dir wins.
const char* const kSnapshotCreateLong =
    "Create a snapshot from a Git ref or directory.\n"
    "\n"
    "The source must be given explicitly with --git or --dir.\n"
    "\n"
    "Examples:\n"
    "  zov snapshot create --git main\n"
    "  zov snapshot create --git feature/login\n"
    "  zov snapshot create --git abc123def\n"
    "  zov snapshot create --dir .\n"
    "  zov snapshot create --dir ./src\n"
    "\n"
    "For quick directory snapshots use 'zov snap'; for the full workflow use 'zov capture'.";

// Long help for changeset create. RunChangesetCreate accepts the git flags only as a pair. With
// neither flag it needs exactly two snapshot arguments.
const char* const kChangesetCreateLong =
    "Create a changeset between two snapshots.\n"
    "\n"
    "Examples:\n"
    "  zov changeset create snap.main snap.feature\n"
    "  zov changeset create --git-base main --git-head feature\n"
    "\n"
    "The git flags create ephemeral snapshots from Git refs, for CI pipelines\n"
    "without a persistent data directory.";

// Long help for import. The default of 50 it quotes matches the default of the max flag registered
// below, so change the two together.
const char* const kImportLong =
    "Import git history as semantic snapshots.\n"
    "\n"
    "Replays git commits as snapshots to build semantic history. By default the\n"
    "last 50 commits are imported; --all imports the whole history.\n"
    "\n"
    "Examples:\n"
    "  zov import                 # Import the last 50 commits\n"
    "  zov import --max 200       # Import the last 200 commits\n"
    "  zov import --all           # Import the entire history\n"
    "  zov import --since abc123  # Import everything after abc123";

// Long help for completion. The four shells it lists are the same four values that ExactValidArgs
// accepts on the completion command.
const char* const kCompletionLong =
    "Generate shell completion scripts for zov.\n"
    "\n"
    "To load completions:\n"
    "\n"
    "Bash:\n"
    "  $ source <(zov completion bash)\n"
    "  # To load completions for each session, add the line above to ~/.bashrc\n"
    "\n"
    "Zsh:\n"
    "  $ source <(zov completion zsh)\n"
    "  # To load completions for each session, add the line above to ~/.zshrc\n"
    "\n"
    "Fish:\n"
    "  $ zov completion fish | source\n"
    "  # To load completions for each session, execute once:\n"
    "  $ zov completion fish > ~/.config/fish/completions/zov.fish\n"
    "\n"
    "PowerShell:\n"
    "  PS> zov completion powershell | Out-String | Invoke-Expression";

// Returns a new Flag by value on each call, so capture and snapshot create each get their own copy
// of the explain flag.
Flag ExplainFlag() { return Flag::Bool("explain", "Show detailed explanation of what this command does"); }

}  // namespace

// Registers every command in this group on root. Add returns a reference to the new command; the
// code keeps that reference for snapshot, changeset, list and graph so it can attach subcommands
// under them.
void AddSnapshotCommands(Command& root) {
  // capture takes an optional path. Its message flag also answers to -m, and all is a boolean with
  // no value.
  root.Add({.use = "capture [path]",
            .short_help = "Capture your project (snapshot + analyze) in one step",
            .long_help = kCaptureLong,
            .group = "start",
            .run = RunCapture,
            .flags = {ExplainFlag(), Flag::String("message", "", "Capture message (shown as CI run headline)").Short('m'),
                      Flag::Bool("all", "Include live-synced peer changes (default: capture only your own changes)")}});
  // snap has no flags of its own. Its optional path defaults to the current directory inside
  // RunSnap.
  root.Add({.use = "snap [path]",
            .short_help = "Quick directory snapshot (no Git)",
            .long_help = kSnapLong,
            .group = "advanced",
            .run = RunSnap});
  // import registers all, max (an integer defaulting to 50) and since (a string defaulting to
  // empty).
  root.Add({.use = "import",
            .short_help = "Import git history as semantic snapshots",
            .long_help = kImportLong,
            .group = "start",
            .run = RunImport,
            .flags = {Flag::Bool("all", "Import entire git history"),
                      Flag::Int("max", 50, "Maximum number of commits to import"),
                      Flag::String("since", "",
                                   "Treat <sha> as the last-processed commit and import everything after it "
                                   "(checkpointed, resumable)")}});

  // The snapshot parent has no run handler and only groups create and list under it.
  Command& snapshot = root.Add({.use = "snapshot", .short_help = "Snapshot commands", .group = "advanced"});
  // repo defaults to "." and RunSnapshot uses it only in the --git branch; a --dir snapshot
  // ignores it. message becomes snapshot metadata only when it is non-empty.
  snapshot.Add({.use = "create",
                .short_help = "Create a snapshot from a Git ref or directory",
                .long_help = kSnapshotCreateLong,
                .run = RunSnapshotCreate,
                .flags = {Flag::String("repo", ".", "Path to the Git repository"),
                          Flag::String("dir", "", "Path to directory (creates snapshot without Git)"),
                          Flag::String("git", "", "Git ref to snapshot (explicit mode)"),
                          Flag::String("message", "", "Description for this snapshot").Short('m'), ExplainFlag()}});
  snapshot.Add({.use = "list",
                .short_help = "List all snapshots",
                                .run = NotAvailable,
                .flags = {Flag::Bool("json", "Output as JSON array")}});

  Command& changeset = root.Add({.use = "changeset", .short_help = "ChangeSet commands", .group = "diff"});
  // MaximumNArgs(2) lets zero, one or two arguments through parsing, but without both git flags
  // RunChangesetCreate still requires exactly two. Argument completion offers snapshot IDs.
  changeset.Add({.use = "create [base-snap] [head-snap]",
                 .short_help = "Create a changeset between two snapshots",
                 .long_help = kChangesetCreateLong,
                 .args = MaximumNArgs(2),
                 .run = RunChangesetCreate,
                 .flags = {Flag::String("message", "", "Changeset message describing the intent").Short('m'),
                           Flag::String("git-base", "", "Git ref for base snapshot (instead of snapshot ID)"),
                           Flag::String("git-head", "", "Git ref for head snapshot (instead of snapshot ID)"),
                           Flag::String("repo", ".", "Path to Git repository (used with --git-base/--git-head)")},
                 .completion = ArgCompletion::Snapshots});
  changeset.Add({.use = "list", .short_help = "List all changesets", .run = NotAvailable});

  // The list parent carries a deprecated message pointing to snapshot list and changeset list. Its
  // subcommands are still registered under it.
  Command& list = root.Add({.use = "list",
                            .short_help = "List resources (deprecated: use 'zov snapshot list' or 'zov changeset list')",
                            .group = "advanced",
                            .deprecated = "use 'zov snapshot list' or 'zov changeset list' instead"});
  list.Add({.use = "snapshots",
            .short_help = "List all snapshots (deprecated: use 'zov snapshot list')",
                        .run = NotAvailable});
  list.Add({.use = "changesets",
            .short_help = "List all changesets (deprecated: use 'zov changeset list')",
                        .run = NotAvailable});
  // ExactArgs(1) requires exactly one snapshot id, and completion offers snapshot IDs for it.
  list.Add({.use = "symbols <snapshot-id>",
            .short_help = "List symbols extracted from a snapshot",
            .long_help = "List all symbols (functions, classes, methods, etc.) extracted from a snapshot.\n\n"
                         "Symbols are extracted by 'zov analyze symbols'. This command shows what was found,\n"
                         "grouped by file.\n\nExample:\n  zov list symbols @snap:last",
            .args = ExactArgs(1),
            .run = NotAvailable,
            .completion = ArgCompletion::Snapshots});

  // dump takes exactly one changeset id, and completion offers changeset IDs rather than snapshot
  // IDs.
  root.Add({.use = "dump <changeset-id>",
            .short_help = "Dump a changeset as JSON",
            .group = "advanced",
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = {Flag::Bool("json", "Output as JSON")},
            .completion = ArgCompletion::ChangeSets});

  // The cursors and the limit are declared once on the graph parent as persistent_flags rather
  // than on export. A cursor of 0 means start at the beginning, and the limit of 10000 is split
  // between nodes and edges.
  Command& graph = root.Add(
      {.use = "graph",
       .short_help = "Graph export commands",
       .group = "advanced",
       .persistent_flags = {
           Flag::Int64("node-cursor", 0, "Rowid cursor for node pagination (0 starts from beginning)"),
           Flag::Int64("edge-cursor", 0, "Rowid cursor for edge pagination (0 starts from beginning)"),
           Flag::Int("limit", 10000, "Maximum number of items to return (split evenly between nodes and edges)")}});
  graph.Add({.use = "export", .short_help = "Export graph data as JSON", .run = NotAvailable});

  // ExactValidArgs allows exactly one argument, and it must be one of the four shell names.
  // hide_flags_in_use is set on this command.
  root.Add({.use = "completion [bash|zsh|fish|powershell]",
            .short_help = "Generate shell completion scripts",
            .long_help = kCompletionLong,
            .group = "advanced",
            .args = ExactValidArgs(1, {"bash", "zsh", "fish", "powershell"}),
            .run = NotAvailable,
            .hide_flags_in_use = true});
}

}  // namespace zov::cli
