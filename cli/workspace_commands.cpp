// Workspace and history-editing commands: ws, integrate, merge, resolve,
// checkout, ref, tag, pick, cherry-pick, rebase, bisect, shadow, prune, purge.
#include "cli/app.h"
#include "cli/families.h"
#include "cli/merge.h"
#include "cli/prune.h"

namespace zov::cli {

namespace {

// Optional --ws with an empty default, paired with a MaximumNArgs(1) positional so `ws stage` and
// `ws checkout` take the workspace either way.
Flag WsFlag() { return Flag::String("ws", "", "Workspace name (or pass as positional arg)"); }
// The same --ws flag marked required, for commands with no positional workspace: ws log, shelve,
// unshelve, close, delete and the top-level integrate.
Flag RequiredWsFlag() { return Flag::String("ws", "", "Workspace name or ID (required)").Required(); }

// Long help for `ws create`; the three base options it lists are the --base, --from-dir and
// --from-git flags registered on that subcommand, and --name is its alternative to the positional
// name.
const char* const kWsCreateLong =
    "Create a new workspace for parallel development.\n\nBase snapshot options (must choose one or let it "
    "default):\n  --from-dir <path>    Create base from directory snapshot\n  --from-git <ref>     Create base from Git "
    "commit/branch/tag\n  --base <selector>    Use existing snapshot as base\n\nIf no base is specified, Zov "
    "automatically snapshots the current directory.\n\nExamples:\n  zov ws create feat/demo                    # "
    "Auto-snapshot current dir as base\n  zov ws create feat/demo --from-dir .       # Explicit directory snapshot\n  "
    "zov ws create feat/demo --from-git main    # From Git branch\n  zov ws create feat/demo --base @snap:last  # From "
    "existing snapshot\n\nThe workspace name can be provided as a positional argument or via --name.";

// Long help for `ws stage`; its first two ways of naming the workspace are the optional positional
// argument and WsFlag, and the --dir example uses the stage flag whose default is the current
// directory.
const char* const kWsStageLong =
    "Stage changes from the current directory into a workspace.\n\nThe workspace can be specified as:\n  1. "
    "Positional argument: zov ws stage feat/demo\n  2. Flag: zov ws stage --ws feat/demo\n  3. Implicit (if checked "
    "out): zov ws stage\n\nIf no workspace is specified and you're checked out on a workspace,\nthat workspace is "
    "used automatically.\n\nExamples:\n  zov ws stage feat/demo     # Stage into feat/demo\n  zov ws stage            "
    "   # Stage into current workspace (if checked out)\n  zov ws stage --ws feat/demo --dir src/  # Stage specific "
    "directory";

// Long help for `ws delete`, whose examples use the required --ws plus the --dry-run and
// --keep-refs switches registered with it.
const char* const kWsDeleteLong =
    "Delete a workspace permanently, removing the workspace node, edges, and refs.\n\nContent (snapshots, changesets, "
    "files) is NOT deleted - that's the GC's job.\nRun 'zov prune' after deleting workspaces to reclaim "
    "storage.\n\nExamples:\n  zov ws delete --ws feature/experiment --dry-run  # Preview what would be deleted\n  "
    "zov ws delete --ws feature/experiment            # Actually delete\n  zov ws delete --ws old-branch --keep-refs    "
    "    # Keep refs (rare)";

// Long help for `ws checkout`; --dir and --clean in its examples are the flags of that subcommand.
const char* const kWsCheckoutLong =
    "Checkout a workspace's head snapshot and set it as the current workspace.\n\nThis writes files from the "
    "workspace's current state to a directory and\nsets .zov/workspace so subsequent commands use this workspace by "
    "default.\n\nExamples:\n  zov ws checkout feat/demo              # Checkout and set as current\n  zov ws "
    "checkout feat/demo --dir ./src  # Checkout to specific directory\n  zov ws checkout feat/demo --clean      # "
    "Remove files not in snapshot";

// Long help for the top-level `merge`, which unlike most commands here runs a real handler,
// RunMerge; the examples pass the three files its ExactArgs(3) demands.
const char* const kMergeLong =
    "Perform an AST-aware 3-way merge at symbol granularity.\n\nUnlike line-based merge, this understands code "
    "structure and can:\n- Auto-merge changes to different functions in the same file\n- Detect API signature "
    "conflicts when both sides change function params\n- Classify conflicts semantically (DELETE_vs_MODIFY, "
    "CONCURRENT_CREATE, etc.)\n\nExamples:\n  zov merge base.js left.js right.js --lang js\n  zov merge base.py "
    "branch1.py branch2.py --lang py --output merged.py";

// Long help for `resolve`; the --continue step in its walkthrough is one of the two Bool flags on
// that command, --abort being the other.
const char* const kResolveLong =
    "Materialize pending conflicts from a failed 'zov integrate' into files\nthat you can edit, then re-run the "
    "integration with your resolutions.\n\nWorkflow:\n\n  $ zov integrate --ws myws --into snap.main\n  ✗ "
    "Integration produced 2 conflicts. Run 'zov resolve myws' to address them.\n\n  $ zov resolve myws\n  Wrote "
    "conflict files to .zov/conflicts/myws/:\n    src/auth.go.HEAD     <- workspace version (edit this)\n    "
    "src/auth.go.TARGET   <- target version (reference)\n    src/auth.go.BASE     <- common ancestor (reference)\n    "
    "src/db.go.HEAD       <- workspace version (edit this)\n    ...\n  Edit each .HEAD file to be the resolved "
    "content, then run:\n    zov resolve myws --continue\n\n  $ # ...edit src/auth.go.HEAD and src/db.go.HEAD in "
    "your editor...\n\n  $ zov resolve myws --continue\n  ✓ Integration successful (resolved 2 conflicts)";

// Long help for `prune`, run by RunPrune; --dry-run, --since and --aggressive in its examples are
// flags registered with it, alongside --yes and --keep.
const char* const kPruneLong =
    "Garbage-collect unreachable content using mark-and-sweep.\n\nRoots (kept):\n  - All ref targets\n  - All "
    "workspace nodes (and their base/head/changesets)\n\nEverything not reachable from roots is swept.\n\nExamples:\n "
    " zov prune --dry-run           # Preview what would be deleted\n  zov prune                     # Actually delete "
    "unreachable content\n  zov prune --since 7           # Only delete content older than 7 days\n  zov prune "
    "--aggressive        # Also sweep orphaned Symbols/Modules";

// Long help for `purge`, run by RunPurge; its examples pass one path or glob each and add --yes to
// act, matching MinimumNArgs(1) and the --yes flag.
const char* const kPurgeLong =
    "Permanently remove files from every snapshot that contains them.\n\nThis is the escape hatch from immutability "
    "— use it to scrub leaked\nsecrets, credentials, or large files from zov history. Like git\nfilter-branch / BFG, "
    "but for the semantic graph.\n\nImmutability is preserved by default. This command explicitly breaks\nit for the "
    "targeted files only. Snapshot nodes remain valid for\nnavigation, but the purged file content is "
    "gone.\n\nSupports exact paths and glob patterns (including **).\n\nExamples:\n  zov purge .env                  "
    "  # Preview what would be purged\n  zov purge .env --yes              # Actually purge\n  zov purge \"**/*.pem\" "
    "--yes        # Purge all .pem files from history\n  zov purge src/config/secrets.ts   # Preview purging a "
    "specific file";

// Registers the `ws` group, which has no run function of its own, and its ten subcommands, each
// with NotAvailable as run; root.Add returns a reference to the new command, so children are added
// through it. Every initializer lists fields in one order (use, short_help, long_help, group,
// args, run, flags, completion), and C++ designated initializers must follow the struct's
// declaration order, so a new field goes in its slot.
void AddWs(Command& root) {
  Command& ws = root.Add(
      {.use = "ws",
       .short_help = "Workspace (branch) commands",
       .long_help = "Workspaces are lightweight, isolated, mutable overlays on top of immutable snapshots.",
       .group = "advanced"});
  // At most one positional argument, and none of its five string flags is marked required.
  ws.Add({.use = "create [name]",
          .short_help = "Create a new workspace",
          .long_help = kWsCreateLong,
          .args = MaximumNArgs(1),
          .run = NotAvailable,
          .flags = {Flag::String("name", "", "Workspace name (or pass as positional arg)"),
                    Flag::String("base", "", "Base snapshot selector (e.g., @snap:last)"),
                    Flag::String("from-dir", "", "Create base from directory snapshot"),
                    Flag::String("from-git", "", "Create base from Git commit/branch/tag"),
                    Flag::String("desc", "", "Workspace description")}});
  // No args rule and no flags are set for list.
  ws.Add({.use = "list", .short_help = "List all workspaces", .run = NotAvailable});
  // --dir defaults to ".", and --message also answers to -m.
  ws.Add({.use = "stage [workspace]",
          .short_help = "Stage changes into a workspace",
          .long_help = kWsStageLong,
          .args = MaximumNArgs(1),
          .run = NotAvailable,
          .flags = {WsFlag(), Flag::String("dir", ".", "Directory to stage from"),
                    Flag::String("message", "", "Message describing the staged changes").Short('m'),
                    Flag::String("sign-ssh-key", "", "Path to SSH private key for signing changesets")}});
  // log, shelve, unshelve and close take no positional argument, so the workspace can only come
  // through the required --ws.
  ws.Add({.use = "log", .short_help = "Show workspace changelog", .run = NotAvailable, .flags = {RequiredWsFlag()}});
  ws.Add({.use = "shelve",
          .short_help = "Shelve a workspace (freeze staging)",
          .run = NotAvailable,
          .flags = {RequiredWsFlag()}});
  ws.Add({.use = "unshelve",
          .short_help = "Unshelve a workspace (resume staging)",
          .run = NotAvailable,
          .flags = {RequiredWsFlag()}});
  ws.Add({.use = "close",
          .short_help = "Close a workspace (permanent)",
          .run = NotAvailable,
          .flags = {RequiredWsFlag()}});
  // Besides the required --ws, delete has two Bool switches; its short help sends users to `zov
  // prune` for storage.
  ws.Add({.use = "delete",
          .short_help = "Delete a workspace (metadata and refs; run `zov prune` to reclaim storage)",
          .long_help = kWsDeleteLong,
          .run = NotAvailable,
          .flags = {RequiredWsFlag(), Flag::Bool("keep-refs", "Preserve workspace refs (rare)"),
                    Flag::Bool("dry-run", "Show what would be deleted without actually deleting")}});
  // Same naming pair as stage (optional positional or --ws); --dir defaults to "." and --clean is
  // a Bool switch.
  ws.Add({.use = "checkout [workspace]",
          .short_help = "Checkout workspace and set as current",
          .long_help = kWsCheckoutLong,
          .args = MaximumNArgs(1),
          .run = NotAvailable,
          .flags = {WsFlag(), Flag::String("dir", ".", "Target directory to write files to"),
                    Flag::Bool("clean", "Delete files not in snapshot")}});
  // The only flag of current is --json; its long help names .zov/workspace, the file that checkout
  // sets.
  ws.Add({.use = "current",
          .short_help = "Show current workspace",
          .long_help = "Show the currently checked-out workspace.\n\nThis reads from .zov/workspace which is set by "
                       "'zov ws checkout'.",
          .run = NotAvailable,
          .flags = {Flag::Bool("json", "Output workspace name as JSON object")}});
}

// Registers the `ref` and `tag` groups, both in the "advanced" group, each with three subcommands
// whose run is NotAvailable.
void AddRefs(Command& root) {
  Command& ref = root.Add(
      {.use = "ref",
       .short_help = "Manage named references",
       .long_help = "Create and manage named references (aliases) for snapshots and changesets.\n\nReferences allow "
                    "you to use human-readable names instead of 64-character hex IDs.\n\nExamples:\n  zov ref set "
                    "snap.main @snap:last\n  zov ref set cs.login_fix 90cd7264\n  zov ref list\n  zov ref del "
                    "cs.login_fix",
       .group = "advanced"});
  // --kind filters by one of the node kinds named in its help; empty is the default.
  ref.Add({.use = "list",
           .short_help = "List all refs",
           .run = NotAvailable,
           .flags = {Flag::String("kind", "", "Filter by kind (Snapshot, ChangeSet, Workspace)")}});
  // Exactly two arguments: the ref name, then a target that the long help says may be a full ID,
  // an 8+ character prefix, another ref or a selector.
  ref.Add({.use = "set <name> <id|short|selector>",
           .short_help = "Create or update a ref",
           .long_help = "Create or update a named reference pointing to a node.\n\nThe target can be:\n  - A full "
                        "64-char hex ID\n  - A short hex prefix (8+ chars)\n  - Another ref name\n  - A selector "
                        "(@snap:last, @cs:prev, etc.)\n\nExamples:\n  zov ref set snap.main d9ec9902\n  zov ref set "
                        "cs.bugfix @cs:last\n  zov ref set snap.release @snap:prev",
           .args = ExactArgs(2),
           .run = NotAvailable});
  // The single argument completes from ref names via ArgCompletion::RefNames.
  ref.Add({.use = "del <name>",
           .short_help = "Delete a ref",
           .args = ExactArgs(1),
           .run = NotAvailable,
           .completion = ArgCompletion::RefNames});

  // tag mirrors ref with list, create and delete, but sets no completion on delete.
  Command& tag = root.Add({.use = "tag",
                           .short_help = "Manage tags (refs/tags/*)",
                           .long_help = "Create and manage tag refs that point to snapshots.\n\nExamples:\n  zov tag "
                                        "create v1.0 @snap:last\n  zov tag list\n  zov tag delete v1.0",
                           .group = "advanced"});
  tag.Add({.use = "list", .short_help = "List tag refs", .run = NotAvailable});
  // create takes a name and a target, exactly two arguments, like `ref set`.
  tag.Add({.use = "create <name> <target>",
           .short_help = "Create or update a tag ref",
           .args = ExactArgs(2),
           .run = NotAvailable});
  tag.Add({.use = "delete <name>", .short_help = "Delete a tag ref", .args = ExactArgs(1), .run = NotAvailable});
}

// Registers `bisect` with six subcommands; only start sets an args rule, ExactArgs(2) for the good
// and bad snapshots, and none has flags.
void AddBisect(Command& root) {
  Command& bisect = root.Add(
      {.use = "bisect", .short_help = "Find a regression via binary search over snapshots", .group = "advanced"});
  bisect.Add({.use = "start <good-snapshot> <bad-snapshot>",
              .short_help = "Start a bisect session",
              .args = ExactArgs(2),
              .run = NotAvailable});
  bisect.Add({.use = "good", .short_help = "Mark current snapshot as good", .run = NotAvailable});
  bisect.Add({.use = "bad", .short_help = "Mark current snapshot as bad", .run = NotAvailable});
  bisect.Add({.use = "skip", .short_help = "Skip current snapshot", .run = NotAvailable});
  bisect.Add({.use = "next", .short_help = "Show the current snapshot to test", .run = NotAvailable});
  bisect.Add({.use = "reset", .short_help = "Clear bisect state", .run = NotAvailable});
}

// Registers `shadow` with import, parity and drift; each uses NoArgs, so all input comes through
// flags, which the use strings spell out for the help. --git-range is required for import and
// parity, while drift defaults to HEAD and snap.main.
void AddShadow(Command& root) {
  Command& shadow =
      root.Add({.use = "shadow", .short_help = "Shadow Git in Zov (import/parity/drift)", .group = "advanced"});
  // --update-ref defaults to snap.main, and --repo to the current directory as for the other two.
  shadow.Add({.use = "import --git-range <base..head>",
              .short_help = "Import a Git range into Zov (snapshots + changeset)",
              .args = NoArgs(),
              .run = NotAvailable,
              .flags = {Flag::String("git-range", "", "Git range BASE..HEAD").Required(),
                        Flag::String("repo", ".", "Path to Git repository"),
                        Flag::String("update-ref", "snap.main", "Ref to update to HEAD snapshot")}});
  shadow.Add({.use = "parity --git-range <base..head>",
              .short_help = "Compare Git diff vs Zov snapshot diff",
              .args = NoArgs(),
              .run = NotAvailable,
              .flags = {Flag::String("git-range", "", "Git range BASE..HEAD").Required(),
                        Flag::String("repo", ".", "Path to Git repository")}});
  shadow.Add({.use = "drift --git-ref <ref> --snap <snap-ref>",
              .short_help = "Detect drift between Git ref and Zov snapshot",
              .args = NoArgs(),
              .run = NotAvailable,
              .flags = {Flag::String("git-ref", "HEAD", "Git ref to compare"),
                        Flag::String("repo", ".", "Path to Git repository"),
                        Flag::String("snap", "snap.main", "Snapshot ref to compare against")}});
}

}  // namespace

// The one entry point outside the anonymous namespace: it calls the group helpers and adds single
// commands inline, in the order AddWs, integrate, merge, resolve, checkout, refs, pick,
// cherry-pick, rebase, bisect, shadow, prune, purge. Only merge, prune and purge have a run other
// than NotAvailable.
void AddWorkspaceCommands(Command& root) {
  AddWs(root);
  // integrate needs both --ws and --into; neither has a positional form.
  root.Add({.use = "integrate",
            .short_help = "Integrate workspace changes into a target snapshot",
            .group = "advanced",
            .run = NotAvailable,
            .flags = {RequiredWsFlag(), Flag::String("into", "", "Target snapshot ID (required)").Required()}});
  // --lang may stay empty for detection from the file extension, and --output (-o) empty means
  // stdout, per the flag help.
  root.Add({.use = "merge <base-file> <left-file> <right-file>",
            .short_help = "Perform AST-aware 3-way merge",
            .long_help = kMergeLong,
            .group = "advanced",
            .args = ExactArgs(3),
            .run = RunMerge,
            .flags = {Flag::String("lang", "", "Language (js, ts, py) - auto-detected from extension if not specified"),
                      Flag::String("output", "", "Output file path (defaults to stdout)").Short('o'),
                      Flag::Bool("json", "Output result as JSON (includes conflicts)")}});
  // Exactly one workspace argument; --continue and --abort are separate Bool flags, and this
  // command sets no group.
  root.Add({.use = "resolve <workspace>",
            .short_help = "Resolve pending workspace integration conflicts",
            .long_help = kResolveLong,
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = {Flag::Bool("continue", "Apply user-edited resolutions from .zov/conflicts/<workspace>/"),
                      Flag::Bool("abort", "Discard pending conflict state for the workspace")}});
  // Snapshot IDs complete via ArgCompletion::Snapshots; --dir defaults to "." and --clean is a
  // Bool switch.
  root.Add({.use = "checkout <snapshot-id>",
            .short_help = "Restore filesystem to match a snapshot",
            .long_help = "Restore the filesystem to match a snapshot's state.\n\nThis writes all files from the "
                         "snapshot to the target directory.\nUse --clean to also delete files not in the "
                         "snapshot.\n\nExamples:\n  zov checkout abc123... --dir ./src\n  zov checkout abc123... --dir "
                         "./src --clean",
            .group = "advanced",
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = {Flag::String("dir", ".", "Target directory to write files to"),
                      Flag::Bool("clean", "Delete files not in snapshot")},
            .completion = ArgCompletion::Snapshots});
  AddRefs(root);
  // Exactly one argument, the node kind; --filter is a substring and --no-ui switches off
  // interactive selection.
  root.Add({.use = "pick <Snapshot|ChangeSet|Workspace>",
            .short_help = "Search and select a node interactively",
            .long_help = "Search for nodes and display matches for selection.\n\nUse --filter to search by substring "
                         "in ID, slug, or payload.\nUse --no-ui to output matches without interactive "
                         "selection.\n\nExamples:\n  zov pick Snapshot --filter auth\n  zov pick ChangeSet --no-ui",
            .group = "advanced",
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = {Flag::String("filter", "", "Filter by substring"),
                      Flag::Bool("no-ui", "Output matches without interactive selection")}});
  // Exactly two arguments, changeset first and target snapshot second.
  root.Add({.use = "cherry-pick <changeset> <target-snapshot>",
            .short_help = "Apply a changeset onto a target snapshot",
            .long_help = "Apply a changeset onto a target snapshot and create a new changeset.\n\nExamples:\n  zov "
                         "cherry-pick cs.login_fix snap.main\n  zov cherry-pick @cs:last @snap:last",
            .group = "advanced",
            .args = ExactArgs(2),
            .run = NotAvailable});
  // MinimumNArgs(2) means the target plus at least one changeset; the long help says they are
  // applied in the order given.
  root.Add({.use = "rebase <target-snapshot> <changeset> [changeset...]",
            .short_help = "Reapply changesets onto a new base snapshot",
            .long_help = "Reapply one or more changesets onto a target snapshot in order.\n\nExamples:\n  zov rebase "
                         "snap.main cs.a1b2 cs.c3d4\n  zov rebase @snap:last @cs:prev @cs:last",
            .group = "advanced",
            .args = MinimumNArgs(2),
            .run = NotAvailable});
  AddBisect(root);
  AddShadow(root);
  // --since is an Int where 0 means no age limit; --keep is a StringArray, so it can be repeated
  // with one glob each; --yes is the switch the help says a real deletion requires.
  root.Add({.use = "prune",
            .short_help = "Garbage-collect unreachable snapshots/changesets/files",
            .long_help = kPruneLong,
            .group = "advanced",
            .run = RunPrune,
            .flags = {Flag::Bool("dry-run", "Show what would be deleted without actually deleting (default behavior)"),
                      Flag::Int("since", 0, "Only delete content older than N days (0 = no limit)"),
                      Flag::Bool("aggressive", "Also sweep orphaned Symbols and Modules"),
                      Flag::Bool("yes", "Actually perform the deletion (required for non-dry-run)"),
                      Flag::StringArray("keep", "Glob patterns for paths to keep (can be repeated)")}});
  // At least one path or glob; --dry-run and --yes are both Bool, and the help calls the preview
  // the default.
  root.Add({.use = "purge <path-or-glob> [...]",
            .short_help = "Remove a file from all snapshots in history",
            .long_help = kPurgeLong,
            .group = "advanced",
            .args = MinimumNArgs(1),
            .run = RunPurge,
            .flags = {Flag::Bool("dry-run", "Show what would be purged (default behavior)"),
                      Flag::Bool("yes", "Actually perform the purge (required)")}});
}

}  // namespace zov::cli
