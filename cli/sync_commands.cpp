// Sync commands: remote, org, auth, usage, push, fetch, pull, clone,
// remote-log, ui and live.
#include "cli/app.h"
#include "cli/families.h"

namespace zov::cli {

namespace {

// Long help for the push command registered in AddSyncCommands. Its examples use --all and --ws,
// which match flags declared on that command. The cs:, review: and snap: target prefixes exist
// only in this text and in the variadic [target...] of push's use string, so renaming a flag or
// prefix means editing both places by hand.
const char* const kPushLong =
    "Push snapshots, changesets, and reviews to a remote Zovlab server.\n"
    "\n"
    "By default (no arguments), pushes all snapshots, changesets, and reviews.\n"
    "You can also push specific targets using prefixes.\n"
    "\n"
    "Targets can use prefixes:\n"
    "  cs:<ref>      Push a changeset (+ its base/head snapshots)\n"
    "  review:<id>   Push a review (+ its target changeset)\n"
    "  snap:<ref>    Push a snapshot (advanced/plumbing)\n"
    "  <ref>         Legacy: push a ref directly\n"
    "\n"
    "Examples:\n"
    "  zov push                         # Push all snapshots, changesets, and reviews\n"
    "  zov push origin cs:login_fix     # Push single changeset\n"
    "  zov push origin review:abc123    # Push a specific review\n"
    "  zov push origin --ws feature/auth # Push specific workspace\n"
    "  zov push --all                   # Push all refs (legacy)";

// Long help for fetch. Its --ws and --review examples match the two string flags declared on
// fetch. The --explain flag declared there is not mentioned in this text.
const char* const kFetchLong =
    "Fetch refs and objects from a remote Zovlab server.\n"
    "\n"
    "By default, fetches from the 'origin' remote.\n"
    "\n"
    "Use --ws to fetch a specific workspace and recreate it locally.\n"
    "Use --review to fetch a specific review and recreate it locally.\n"
    "\n"
    "Examples:\n"
    "  zov fetch                       # Fetch all refs from origin\n"
    "  zov fetch origin                # Fetch all refs\n"
    "  zov fetch origin snap.main      # Fetch specific ref\n"
    "  zov fetch --ws feature/auth     # Fetch and recreate workspace\n"
    "  zov fetch --review abc123       # Fetch and recreate review";

// Long help for pull. It documents no flags, while the registered command declares --force.
const char* const kPullLong =
    "Pull the latest snapshot from the remote server, fetch all file content,\n"
    "and update the local snap.latest ref to match.\n"
    "\n"
    "This is the inverse of 'zov push'. It fetches the remote's snap.latest,\n"
    "downloads all file nodes and content blobs, stores them locally, and\n"
    "updates your local refs.\n"
    "\n"
    "Examples:\n"
    "  zov pull              # Pull from origin\n"
    "  zov pull upstream     # Pull from a named remote";

// Long help for clone. Its last example passes a bare server URL and names the tenant and repo
// through --tenant and --repo. Those flags default to empty on clone, and their help says the
// values are otherwise taken from the URL.
const char* const kCloneLong =
    "Clone a Zov repository from a remote Zovlab server.\n"
    "\n"
    "Creates a new directory, initializes Zov, sets up the remote, and fetches all refs.\n"
    "\n"
    "URL formats:\n"
    "  org/repo                                  Shorthand, on the default server (zovlab.dev)\n"
    "  https://<server>/<tenant>/<repo>          Full URL\n"
    "\n"
    "The default server can be overridden with the ZOV_SERVER environment variable.\n"
    "\n"
    "Examples:\n"
    "  zov clone acme/widgets\n"
    "  zov clone acme/widgets my-widgets\n"
    "  zov clone https://zovlab.dev/acme/widgets\n"
    "  zov clone http://localhost:8080/acme/widgets\n"
    "  zov clone http://localhost:8080 --tenant acme --repo widgets";

// Long help for auth, shown for the parent command. Nothing in this file reads the environment
// variables it lists; they are documentation only.
const char* const kAuthLong =
    "Manage authentication with Zovlab servers and inspect the\n"
    "configured LLM provider.\n"
    "\n"
    "Examples:\n"
    "  zov auth login                  # Interactive login (zovlab)\n"
    "  zov auth logout                 # Clear zovlab credentials\n"
    "  zov auth status                 # Show LLM provider + zovlab status\n"
    "\n"
    "LLM provider environment variables (used by the zov TUI):\n"
    "  ZOV_PROVIDER          zovlab (default), anthropic, openai\n"
    "                        Aliases:\n"
    "                          openai-compatible / oai-compat / local → openai\n"
    "                          anthropic-direct / claude              → anthropic\n"
    "  OPENROUTER_API_KEY    required when ZOV_PROVIDER=openrouter\n"
    "  OPENAI_API_KEY        used when ZOV_PROVIDER=openai (optional for local)\n"
    "  ZOV_OPENAI_BASE_URL   OpenAI-compatible endpoint URL\n"
    "  ZOV_OPENAI_MODEL      override default model on OpenAI\n"
    "  ZOV_ANTHROPIC_MODEL   override default model on Anthropic\n"
    "  ZOV_OPENAI_TOOL_FORMAT  raw (default), hermes, llama3\n"
    "  ZOV_MAX_SESSION_COST_USD  pause and prompt before exceeding cap";

// Registers remote, org, auth and usage on root. Add returns a reference to the new command, and
// that reference is how subcommands nest under remote, org and auth. Those three parents carry no
// run and act only as groups, while every leaf added here runs NotAvailable.
void AddRemote(Command& root) {
  // Designated initializers must follow the fields' declaration order. Every call here therefore
  // keeps use, short_help, long_help, group, args, run and flags in that relative order, and
  // swapping two of them fails to compile.
  Command& remote = root.Add({.use = "remote",
                              .short_help = "Manage remote servers",
                              .long_help = "Configure remote Zovlab servers for pushing and fetching.\n\nExamples:\n"
                                           "  zov remote set origin http://localhost:8080\n"
                                           "  zov remote get origin\n  zov remote list",
                              .group = "remote"});
  // Here --tenant and --repo default to "default" and "main", unlike clone, where both default to
  // empty. ExactArgs(2) requires both the name and the URL.
  remote.Add({.use = "set <name> <url>",
              .short_help = "Set a remote URL",
              .long_help = "Set a remote Zovlab server URL with optional tenant and repo.\n\nExamples:\n"
                           "  zov remote set origin http://localhost:8080\n"
                           "  zov remote set origin http://localhost:8080 --tenant myorg --repo main",
              .args = ExactArgs(2),
              .run = NotAvailable,
              .flags = {Flag::String("tenant", "default", "Tenant/org name for the remote"),
                        Flag::String("repo", "main", "Repository name for the remote")}});
  // get and del each take exactly one argument, the remote name, while list declares no argument
  // rule.
  remote.Add({.use = "get <name>", .short_help = "Get a remote URL", .args = ExactArgs(1), .run = NotAvailable});
  remote.Add({.use = "list", .short_help = "List all remotes", .run = NotAvailable});
  remote.Add({.use = "del <name>", .short_help = "Delete a remote", .args = ExactArgs(1), .run = NotAvailable});

  // The help for org says it needs an authenticated session. Nothing here checks for one, since
  // both leaves run NotAvailable.
  Command& org = root.Add({.use = "org",
                           .short_help = "Manage organizations on the remote server",
                           .long_help = "Inspect and administer organizations on a remote Zovlab server\n"
                                        "(default: zovlab.dev, or ZOV_SERVER). Requires an authenticated session\n"
                                        "(run 'zov auth login' first).",
                           .group = "remote"});
  org.Add({.use = "list", .short_help = "List organizations you belong to", .run = NotAvailable});
  // The destructive delete takes the slug as its one argument. -y is the shorthand for --yes,
  // which the help says skips the typed-slug confirmation.
  org.Add({.use = "delete <slug>",
           .short_help = "Delete an organization (hard delete, destructive)",
           .long_help = "Hard-deletes an organization, every repo inside it, and all\ndependent data (snapshots, refs, CI "
                        "runs, webhooks, secrets, variables,\nbilling, memberships). Irreversible.\n\nOnly the org owner "
                        "can delete an org. The CLI requires you to type the\nslug to confirm; --yes skips the prompt "
                        "(for scripts).",
           .args = ExactArgs(1),
           .run = NotAvailable,
           .flags = {Flag::Bool("yes", "Skip confirmation prompt (dangerous)").Short('y')}});

  // auth takes kAuthLong as its long help. Its three leaves below take no argument rule, except
  // that login's use string marks the server URL as optional.
  Command& auth =
      root.Add({.use = "auth", .short_help = "Manage authentication", .long_help = kAuthLong, .group = "remote"});
  // --token defaults to empty, which the help text treats as the interactive login.
  auth.Add({.use = "login [server-url]",
            .short_help = "Login to a Zovlab server",
            .long_help = "Authenticate with a Zovlab control plane server.\n\nIf no server URL is provided, uses the "
                         "origin remote's URL.\n\nExamples:\n"
                         "  zov auth login                                # Interactive, origin remote\n"
                         "  zov auth login http://localhost:8080          # Interactive, local server\n"
                         "  zov auth login --token \"$ZOV_ACCESS_TOKEN\"    # Non-interactive (CI)",
            .run = NotAvailable,
            .flags = {Flag::String("token", "", "Access token for non-interactive login (CI)")}});
  auth.Add({.use = "logout", .short_help = "Logout and clear credentials", .run = NotAvailable});
  auth.Add({.use = "status", .short_help = "Show current authentication status", .run = NotAvailable});

  // usage is a leaf directly on root, with no flags and no argument rule, grouped with the remote
  // commands.
  root.Add({.use = "usage",
            .short_help = "Show billing usage for the current period",
            .long_help = "Show commit usage and billing information for your organization.\n\nExamples:\n"
                         "  zov usage                  # Show usage for current org",
            .group = "remote",
            .run = NotAvailable});
}

// Registers live and its seven subcommands. The live parent is in the remote group and has no run,
// and each child runs NotAvailable.
void AddLive(Command& root) {
  Command& live = root.Add(
      {.use = "live",
       .short_help = "Query the live sync state (agents pushing through sync_events)",
       .long_help = "Live sync commands surface the append-only sync_events log that\ntracks every live-sync push from "
                    "every agent. This is the state between\nthe last 'zov capture' and what's actually on everyone's "
                    "disk right now.\n\nExamples:\n  zov live status             # How far ahead of the last snapshot "
                    "are we?\n  zov live status --since 42  # Only count events after seq 42",
       .group = "remote"});
  // --since is declared as a 64-bit flag because it is compared against sync_events sequence
  // numbers, while --limit is a plain int defaulting to 100 listed files. --no-files drops the
  // list and keeps only the summary.
  live.Add({.use = "status",
            .short_help = "Show uncompacted sync state summary",
            .long_help = "Print a rollup of the live sync state for the current repo:\n- tip_seq: latest sync_events "
                         "sequence\n- event_count / file_count / agent_count since the given seq (default 0)\n- "
                         "snap_latest: the current snap.latest ref target (what the last full\n  snapshot was pinned "
                         "to)\n- files: the files touched in the uncompacted window\n\nReads the remote sync_events log "
                         "via GET /v1/sync/live. Does not\ntransfer file content, only metadata — safe to run "
                         "repeatedly.",
            .run = NotAvailable,
            .flags = {Flag::Int64("since", 0, "Only count sync_events with seq greater than this"),
                      Flag::Int("limit", 100, "Max files listed"),
                      Flag::Bool("no-files", "Skip listing touched files (summary only)")}});
  // Per their help, on and off act as a pair on .zov/sync-state.json: on writes the file,
  // optionally scoped by a comma-separated --files list, and off removes it.
  live.Add({.use = "on",
            .short_help = "Enable live sync for this workspace",
            .long_help = "Mark live sync as enabled for the current repo by writing\n.zov/sync-state.json. The MCP "
                         "server picks this up on startup and\nauto-subscribes to the sync channel; pass --files to "
                         "scope the\nsubscription to specific files.\n\nThis is the CLI sibling of the zov_live_sync "
                         "MCP tool. The CLI just\nwrites the intent file — for changes to take effect in an already-\n"
                         "running MCP server, restart the agent session.\n\nExamples:\n  zov live on\n  zov live on "
                         "--files src/auth.go,src/db.go",
            .run = NotAvailable,
            .flags = {Flag::String("files", "", "Comma-separated file paths to scope sync to (default: all files)")}});
  live.Add({.use = "off",
            .short_help = "Disable live sync for this workspace",
            .long_help = "Remove .zov/sync-state.json so the next MCP server startup does not auto-subscribe.",
            .run = NotAvailable});
  // The --checkpoint bool picks the mode that the checkpoint subcommand below flushes. The mode
  // subcommand sets the same choice per repo.
  live.Add({.use = "run",
            .short_help = "Run a foreground live peer-sync session for the current workspace",
            .long_help = "Start a live peer-sync session and block until interrupted (Ctrl-C).\n\nLocal edits are "
                         "pushed to peers on the same workspace, and peers' edits are\napplied to your working tree "
                         "(3-way merged when you both touched a file).\nScoped to the checked-out workspace — peers on "
                         "other workspaces of the same\nrepo are not synced.\n\nExamples:\n  zov ws checkout feat   # on "
                         "each client\n  zov live run           # in each client's terminal",
            .run = NotAvailable,
            .flags = {Flag::Bool("checkpoint", "Checkpoint mode: hold local edits, push only on 'zov live checkpoint'")}});
  live.Add({.use = "checkpoint",
            .short_help = "Push your accumulated edits now (checkpoint-mode flush)",
            .long_help = "Flush local edits to peers immediately.\n\nIn checkpoint mode this is how your changes reach "
                         "peers — it signals the\nrunning live-sync session to push everything you've edited since the "
                         "last\ncheckpoint. In live mode it's a no-op (your edits already stream out).",
            .run = NotAvailable});
  // MaximumNArgs(1) allows no argument, which shows the current mode, or one argument, which sets
  // it. The live|checkpoint alternatives in the use string are not validated by this rule.
  live.Add({.use = "mode [live|checkpoint]",
            .short_help = "Show or set the sync mode for this repo",
            .long_help = "Without an argument, prints the current sync mode.\n\n  live        push every change as you "
                         "edit (default)\n  checkpoint  hold local edits and push only on 'zov live checkpoint'\n\n"
                         "Receiving peers' edits is unaffected by the mode. Changing the mode restarts\nany running "
                         "auto-sync daemon for the current workspace.",
            .args = MaximumNArgs(1),
            .run = NotAvailable});
  // join takes exactly the workspace name. Its help says a workspace missing locally is fetched or
  // created before the room is joined.
  live.Add({.use = "join <workspace>",
            .short_help = "Join a shared session room: check out its workspace with live sync on",
            .long_help = "Check out the named workspace and connect to its live-sync room. Everyone\nin the room edits "
                         "the same workspace — the CRDT merges concurrent edits\nline-by-line — and a `zov ship` from "
                         "any member lands on the room's one\nPR branch (zov/<workspace>).\n\nIf the workspace doesn't "
                         "exist locally yet it is fetched from the\nremote, and created fresh when the room is new.",
            .args = ExactArgs(1),
            .run = NotAvailable});
}

}  // namespace

// Attaches every sync command to root in a fixed order: remote, org, auth and usage first, then
// push, fetch, pull, clone, remote-log and ui, then the live family.
void AddSyncCommands(Command& root) {
  AddRemote(root);
  // push uses -f as the shorthand for --force. --all and --ws are the flags that kPushLong's
  // examples rely on, and --ws defaults to empty.
  root.Add({.use = "push [remote] [target...]",
            .short_help = "Push snapshots, changesets, and reviews to a remote server",
            .long_help = kPushLong,
            .group = "remote",
            .run = NotAvailable,
            .flags = {Flag::Bool("force", "Force push (allow non-fast-forward)").Short('f'),
                      Flag::Bool("all", "Push all refs (legacy)"), Flag::String("ws", "", "Workspace to push")}});
  // fetch's --ws and --review both default to empty, and --explain is a plain bool with no
  // shorthand.
  root.Add({.use = "fetch [remote] [refs...]",
            .short_help = "Fetch refs and objects from a remote server",
            .long_help = kFetchLong,
            .group = "remote",
            .run = NotAvailable,
            .flags = {Flag::String("ws", "", "Fetch a specific workspace by name and recreate it locally"),
                      Flag::String("review", "", "Fetch a specific review by ID and recreate it locally"),
                      Flag::Bool("explain", "Show detailed explanation of what this command does")}});
  // pull declares only --force, which its help says allows pulling while local snapshots remain
  // unpushed.
  root.Add({.use = "pull [remote]",
            .short_help = "Pull latest snapshot from remote and update local state",
            .long_help = kPullLong,
            .group = "remote",
            .run = NotAvailable,
            .flags = {Flag::Bool("force", "Pull even if local has unpushed snapshots")}});
  // RangeArgs(1, 2) takes the repo or URL plus an optional target directory, as in "zov clone
  // acme/widgets my-widgets". Per its help, --zov-only skips git.
  root.Add({.use = "clone <org/repo | url> [directory]",
            .short_help = "Clone a repository from a remote server",
            .long_help = kCloneLong,
            .group = "remote",
            .args = RangeArgs(1, 2),
            .run = NotAvailable,
            .flags = {Flag::String("tenant", "", "Tenant/org name (extracted from URL if not specified)"),
                      Flag::String("repo", "", "Repository name (extracted from URL if not specified)"),
                      Flag::Bool("zov-only",
                                 "Clone from Zov only (skip git); materializes files from the latest snapshot on the "
                                 "remote")}});
  // remote-log is in the advanced group, not remote. Short('n') supplies the -n used in its help
  // example, and the limit defaults to 20 entries.
  root.Add({.use = "remote-log [remote]",
            .short_help = "Show remote ref history log",
            .long_help = "Display the append-only ref history from a remote Zovlab server.\n\nExamples:\n"
                         "  zov remote-log                  # Show log from origin\n"
                         "  zov remote-log origin -n 20    # Show 20 entries\n"
                         "  zov remote-log --ref snap.main # Filter by ref",
            .group = "advanced",
            .run = NotAvailable,
            .flags = {Flag::String("ref", "", "Filter by ref name"),
                      Flag::Int("limit", 20, "Number of entries to show").Short('n')}});
  // ui has no group. Per the flag help, --port 0 asks for a random free port, --no-browser skips
  // opening a browser, and --app opens a Chromium-based app window.
  root.Add({.use = "ui",
            .short_help = "Open the local Zov dashboard in your browser",
            .long_help = "Starts a local HTTP server (127.0.0.1 only) and opens the dashboard\nin your default browser. "
                         "Shows live status of every spawned workspace\nand a real-time feed of sync events.\n\nThe "
                         "server runs in the foreground; Ctrl+C exits.",
            .run = NotAvailable,
            .flags = {Flag::Int("port", 0, "Port to listen on (0 = random free port)"),
                      Flag::Bool("no-browser", "Don't auto-open a browser"),
                      Flag::Bool("app",
                                 "Open in a Chromium-based browser's app mode (borderless single window, dock icon)")}});
  // AddLive runs last, so live and its children are added after ui.
  AddLive(root);
}

}  // namespace zov::cli
