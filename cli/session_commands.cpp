// Session, verification and shipping commands: spawn, despawn, run, prime,
// watch, verify, ship, review-commit and autofix.
#include "cli/app.h"
#include "cli/families.h"

namespace zov::cli {

namespace {

// Long help for spawn. Its examples use only flags declared in AddSpawn (--count, --agent, --from,
// --sync, --no-git), and the --sync none example relies on none being one of the two modes that
// flag's help lists, so renaming a flag or a mode means editing this text as well.
const char* const kSpawnLong =
    "Spawn one or more disposable, sync-connected workspaces from a snapshot.\n"
    "\n"
    "Each spawned directory is its own independently initialized repository; sync\n"
    "flows between them through the shared remote. The first is materialized by\n"
    "checkout from the object store; workspaces 2..N are copy-on-write clones of\n"
    "workspace 1.\n"
    "\n"
    "Examples:\n"
    "  zov spawn /tmp/my-agent\n"
    "  zov spawn --count 4 --agent claude\n"
    "  zov spawn --count 3 --from @snap:login-fix\n"
    "  zov spawn /tmp/experiment --sync none --no-git";

// Long help for despawn. The refusal it describes is the case the --force flag overrides, and the
// --all and --prune example names flags declared on the despawn entry inside AddSpawn rather than
// in an adder of its own.
const char* const kDespawnLong =
    "Tear down spawned workspaces.\n"
    "\n"
    "Pushes any unpushed checkpoints first (if a remote is configured), then deletes\n"
    "the workspace metadata and the directory. Workspaces with unpushed checkpoints\n"
    "are refused unless --force is passed.\n"
    "\n"
    "Examples:\n"
    "  zov despawn /tmp/my-agent\n"
    "  zov despawn --all --prune";

// Long help for the run parent. The `run diff 1 2` example passes the two turn numbers that diff's
// ExactArgs(2) demands, and `run last --session abc123` uses the session flag that AddRun gives
// each child.
const char* const kRunLong =
    "Inspect per-turn agent run-log artifacts.\n"
    "\n"
    "The agent runner writes one JSON artifact per model call, capturing prompt\n"
    "section sizes and hashes, token usage and tool-call outcomes. They live under\n"
    ".zov/runs/<sessionID>/<turn>.json. ZOV_DEBUG_RUNS=1 also dumps the full request\n"
    "and response bodies alongside (large, off by default).\n"
    "\n"
    "Examples:\n"
    "  zov run last\n"
    "  zov run last --session abc123\n"
    "  zov run diff 1 2";

// Long help for run summary. Its choice between the latest run-log directory and --session comes
// from the shared session flag, whose empty default means the most recent session according to
// that flag's help.
const char* const kRunSummaryLong =
    "Aggregate dollar cost / cache reuse / tool stats across the session.\n"
    "\n"
    "Walks all turns of the latest (or --session) run-log directory and prints a\n"
    "benchmark-friendly summary: total cost, mean and maximum per turn, cache reuse,\n"
    "agent count, and a single-line validation-table row for a regression file.\n"
    "\n"
    "Prices are the list rates of Anthropic's Sonnet 4.6 model.";

// Long help for prime. The hook entry at the end is escaped twice, once for the C++ literal and
// once for JSON, so the printed text holds backslash-escaped quotes around $PROMPT inside the
// command string, as a JSON settings file needs.
const char* const kPrimeLong =
    "Output pre-injection context for a query.\n"
    "\n"
    "Queries the semantic graph for the files and symbols relevant to a natural-language\n"
    "query and writes structured context to stdout. Designed to be called from a\n"
    "Claude Code SessionStart hook, so the agent gets the right code context before it\n"
    "starts reasoning.\n"
    "\n"
    "Examples:\n"
    "  zov prime \"how does session refresh work\"\n"
    "  zov prime \"where are webhooks verified\"\n"
    "  zov prime \"add rate limiting to the login endpoint\"\n"
    "\n"
    "Hook entry for .claude/settings.local.json:\n"
    "  \"SessionStart\": [\n"
    "    {\"matcher\": \"\", \"hooks\": [{\"type\": \"command\", \"command\": \"zov prime \\\"$PROMPT\\\"\"}]}\n"
    "  ]";

// Long help for ship, wrapped by hand with newlines inside longer literals. The identity order it
// gives (--branch, then --session, then the workspace name) and the --local override match flags
// declared in AddShip, so both places change together.
const char* const kShipLong =
    "Turn the working tree's changes into a reviewable unit: a branch named\nafter the session (zov/<workspace>), a "
    "commit carrying Zov-Session /\nZov-Snapshot trailers, a push, and a GitHub pull request (draft by\ndefault).\n\n"
    "Only the changed paths are staged — never `git add -A` — so zov's own\nartifacts stay out of the commit. "
    "Re-running on the ship branch commits\nand pushes again; the existing PR updates via GitHub's synchronize.\n\n"
    "Identity resolution: --branch wins; else --session names the branch\nzov/s-<first 8>; else the current zov "
    "workspace name is used.\n\nCredentials: --token or $GITHUB_TOKEN; --repo or $GITHUB_REPOSITORY\n(else derived "
    "from the git remote).\n\nInside a spawned workspace (a session tree registered in ~/.zov/spawned.json)\nthe ship "
    "goes through the zovlab server by default — the spawn has no git\nremote, and its delta is measured against the "
    "session baseline, so work the\nagent already committed still ships. Pass --local to force the local git\npath "
    "anyway.";

// Long help for ship rebase. The subcommand declares only --remote and --base, so the
// force-with-lease push and the abort on conflict described here are steps that no flag controls.
const char* const kShipRebaseLong =
    "When GitHub reports the ship PR conflicts with a moved base, this\nrebases the checked-out zov/ branch onto the "
    "remote base and pushes\nwith --force-with-lease (safe against a concurrent push from another\nmachine); the PR "
    "updates via synchronize.\n\nOn conflict the rebase is aborted so the tree stays clean, and the\nconflicted files "
    "are named — resolve them with a normal\n`git rebase` and re-run `zov ship`.";

// Long help for review-commit. Its two depths correspond to the --fast and --deep Bool flags, and
// --format json corresponds to the format flag, whose default is text.
const char* const kReviewCommitLong =
    "Review a commit with the same agent harness as the coding paths, in its review\n"
    "mode: read-only tools, graph context injection, the review personality. It\n"
    "reconstructs the author's intent, hunts for concrete defects (concurrency,\n"
    "security, resource leaks, correctness, error handling) using zov_callers,\n"
    "zov_dependents and zov_context to confirm each is real and reachable, and writes\n"
    "the review as prose a colleague would write, not a findings block. --format json\n"
    "emits the finding (verdict, intent, risks, diff), the same JSON the findings inbox\n"
    "stores, with the prose review on stderr.\n"
    "\n"
    "This is what the CI review workflow runs.\n"
    "\n"
    "Two depths. The default fast pass is one model call over the diff: no agent loop,\n"
    "no graph, no capture needed, an answer in seconds rather than minutes. It reads no\n"
    "callers, so it clears nothing: its MERGE_READY is capped at 4 and it never reports\n"
    "an all-clear. --deep runs the agent harness with the graph (zov_callers,\n"
    "zov_dependents, zov_context and web search) on a 9-minute soft budget, confirming\n"
    "that a concern is real and reachable; it requires 'zov capture'. In CI both run:\n"
    "the fast pass posts first and --deep supersedes it in place.";

// Long help for autofix. The draft rule it states is governed by --ready, and the credential
// fallbacks by --token and --repo, whose empty defaults the flag help reads as falling back to
// $GITHUB_TOKEN and $GITHUB_REPOSITORY.
const char* const kAutofixLong =
    "Headlessly fix a GitHub issue and open a PR with proof.\n"
    "\n"
    "Reads the issue, branches, fixes it with the agent loop, verifies the change\n"
    "(tests, semantic judge, code review), commits, pushes and opens a pull request\n"
    "carrying the evidence. The PR opens as a draft unless all three signals agree\n"
    "and --ready is set.\n"
    "\n"
    "Credentials: --token or $GITHUB_TOKEN; --repo or $GITHUB_REPOSITORY (else derived\n"
    "from the git remote). Run it from inside the target repository.";

// Long help for autofix poll. The default label zov-autofix appears here, in poll's short help and
// as the --label default, so all three must change together.
const char* const kAutofixPollLong =
    "Fix every open issue carrying a label (default: zov-autofix).\n"
    "\n"
    "Runs the autofix loop on each open issue with the label. Issues that already have\n"
    "a work branch or an open pull request are not redone. Meant for cron or CI.";

// Registers spawn with its list child, and despawn directly on root, so despawn is a sibling of
// spawn and is not invoked as `spawn despawn`.
void AddSpawn(Command& root) {
  // Add returns a reference to the stored command, which is what lets list be attached to spawn
  // below. The empty defaults of agent, session and ws-name mean not given, and the ws-name help
  // names the fallback: s-<session prefix>, or s-<random> without --session.
  Command& spawn = root.Add(
      {.use = "spawn [targets...]",
       .short_help = "Spawn one or more disposable, sync-connected workspaces from a snapshot",
       .long_help = kSpawnLong,
       .run = NotAvailable,
       .flags = {
           Flag::Int("count", 1, "Number of workspaces to create"),
           Flag::String("prefix", "/tmp/zov-", "Path prefix for auto-generated directories"),
           Flag::String("from", "@snap:last", "Snapshot to spawn from"),
           Flag::Bool("no-git", "Skip git init in spawned workspaces"),
           Flag::Bool("clean", "Materialize committed HEAD instead of uncommitted source changes"),
           Flag::String("sync", "full", "Sync mode: full or none"),
           Flag::String("agent", "", "Agent name (numbered if --count > 1)"),
           Flag::String("copy-strategy", "auto", "Copy strategy: auto, cow, or full"),
           Flag::Bool("dry-run", "Print plan without executing"),
           Flag::Bool("explain", "Print detailed walkthrough"),
           Flag::Bool("json", "Output as JSON"),
           Flag::String("session", "",
                        "Session UUID that owns this spawn; names the workspace s-<first 8> and is recorded for zov "
                        "ship"),
           Flag::Bool("durable",
                      "session spawn: lives across turns until shipped; dependency dirs are CoW-copied instead of "
                      "symlinked, and it is exempt from orphan absorption"),
           Flag::String("ws-name", "",
                        "Explicit workspace name (default: s-<session prefix>, or s-<random> without --session)"),
       }});
  // list declares its own --verbose under the same name as the root's persistent --verbose flag.
  spawn.Add({.use = "list",
             .short_help = "List active spawned workspaces",
             .run = NotAvailable,
             .flags = {Flag::Bool("json", "Output as JSON"), Flag::Bool("verbose", "Show extra details")}});
  // keep-checkpoints is the only Bool here passed a trailing true. Following the same pattern as
  // push and pr in AddShip, whose help says to set them false, this makes it on unless it is
  // turned off.
  root.Add({.use = "despawn [targets...]",
            .short_help = "Tear down spawned workspaces",
            .long_help = kDespawnLong,
            .run = NotAvailable,
            .flags = {Flag::Bool("all", "Despawn all registered workspaces"),
                      Flag::Bool("force", "Despawn even with unpushed checkpoints"),
                      Flag::Bool("keep-checkpoints", "Push checkpoints before teardown", true),
                      Flag::Bool("prune", "Run zov prune after despawning"),
                      Flag::Bool("dry-run", "Print what would be removed"),
                      Flag::Bool("explain", "Print detailed walkthrough")}});
}

// The run parent declares no run function and no flags; the work is done by its three children,
// each bound to NotAvailable.
void AddRun(Command& root) {
  // Declared once and listed in each child's flags, so the name, the empty default and the help
  // stay the same for last, diff and summary.
  Flag session = Flag::String("session", "", "Session id (default: most recent)");
  Command& run = root.Add({.use = "run", .short_help = "Inspect per-turn agent run-log artifacts", .long_help = kRunLong});
  run.Add({.use = "last",
           .short_help = "Show the most recent turn's run-log summary",
           .run = NotAvailable,
           .flags = {session}});
  // ExactArgs(2) makes both turn identifiers mandatory, so `run diff 1` or `run diff 1 2 3` fails
  // the count check.
  run.Add({.use = "diff <turn-a> <turn-b>",
           .short_help = "Diff two turns' prompt sections (names cache-invalidating drift)",
           .args = ExactArgs(2),
           .run = NotAvailable,
           .flags = {session}});
  // summary alone adds --all, widening the aggregate from the one session picked by --session to
  // every session directory under .zov/runs/.
  run.Add({.use = "summary",
           .short_help = "Aggregate dollar cost / cache reuse / tool stats across the session",
           .long_help = kRunSummaryLong,
           .run = NotAvailable,
           .flags = {session, Flag::Bool("all", "Aggregate across every session under .zov/runs/")}});
}

// Registers ship and its rebase child. Only push and pr are given a trailing true, and they are
// the flags whose help speaks of setting them false, so both steps run unless they are switched
// off.
void AddShip(Command& root) {
  // The empty string defaults (session, slug, branch, base, repo, token, title) mean not given.
  // The help of most of them names the fallback used in that case, such as $GITHUB_TOKEN for token
  // or ship: <branch> for title.
  Command& ship = root.Add(
      {.use = "ship",
       .short_help = "Ship the session's changes: branch, commit with session trailers, push, open a PR",
       .long_help = kShipLong,
       .run = NotAvailable,
       .flags = {
           Flag::String("session", "", "session UUID; names the branch zov/s-<first 8> and is recorded as a commit trailer"),
           Flag::String("slug", "", "optional goal slug appended to the branch name (stable across re-ships of one session)"),
           Flag::String("branch", "", "explicit branch name (overrides --session / workspace identity)"),
           Flag::String("base", "", "base branch for the PR (default: the branch you ship from)"),
           Flag::String("remote", "origin", "git remote to push to"),
           Flag::String("repo", "", "owner/name (default $GITHUB_REPOSITORY or git remote)"),
           Flag::String("token", "", "GitHub token (default $GITHUB_TOKEN)"),
           Flag::String("title", "", "commit subject and PR title (default: ship: <branch>)"),
           Flag::Bool("ready", "open the PR ready-for-review (default: draft)"),
           Flag::Bool("push", "push the branch (set false to stop after the local commit)", true),
           Flag::Bool("pr", "open a pull request after pushing", true),
           Flag::Bool("dry-run", "print the plan without changing anything"),
           Flag::Bool("clean",
                      "after a successful --server ship, stash the shipped changes (labeled; `git stash pop` "
                      "restores) so the working tree returns to pristine main"),
           Flag::Bool("server",
                      "publish via the zovlab server (GitHub App) instead of local git — the default inside a spawned "
                      "workspace; --repo means zov org/repo in this mode"),
           Flag::Bool("local",
                      "force the local git path (branch, commit, push with your own token) even inside a spawned "
                      "workspace"),
       }});
  // rebase defaults --base to main, whereas ship's --base is empty and falls back to the branch
  // shipped from. The two therefore target the same base only when that branch is main or --base
  // is passed.
  ship.Add({.use = "rebase",
            .short_help = "Rebase the ship branch onto the moved base and update the PR",
            .long_help = kShipRebaseLong,
            .run = NotAvailable,
            .flags = {Flag::String("remote", "origin", "git remote holding the base"),
                      Flag::String("base", "main", "base branch the PR targets")}});
}

// Registers autofix and its poll child. poll repeats autofix's flags with the same defaults,
// except that --issue is replaced by --label.
void AddAutofix(Command& root) {
  // --issue defaults to 0 and is not marked Required(), so an omitted issue arrives as 0.
  // --max-turns also uses 0, which its help defines as the orchestrator default of 20 turns.
  Command& autofix = root.Add(
      {.use = "autofix",
       .short_help = "Headlessly fix a GitHub issue and open a PR with proof",
       .long_help = kAutofixLong,
       .run = NotAvailable,
       .flags = {
           Flag::Int("issue", 0, "issue number to fix (required)"),
           Flag::String("repo", "", "owner/name (default $GITHUB_REPOSITORY or git remote)"),
           Flag::String("token", "", "GitHub token (default $GITHUB_TOKEN)"),
           Flag::String("base", "", "base branch for the PR (default: current branch)"),
           Flag::String("remote", "origin", "git remote to push to"),
           Flag::Bool("ready", "open as ready-for-review when the gate is fully green (default: always draft)"),
           Flag::Bool("push", "push the branch and open the PR (set false for a local dry run)", true),
           Flag::String("model", "",
                        "model for the planner+executor (default: config/$ZOV_AGENT_MODEL); a capable model lands "
                        "fixes the GLM default often can't"),
           Flag::Int("max-turns", 0,
                     "executor turn cap (0 = orchestrator default of 20); raise for a slower model on a large fix"),
       }});
  // The flags are written out again here rather than shared with autofix, so a default changed in
  // one list needs the same change in the other to keep the two commands alike.
  autofix.Add({.use = "poll",
               .short_help = "Fix every open issue carrying a label (default: zov-autofix)",
               .long_help = kAutofixPollLong,
               .run = NotAvailable,
               .flags = {
                   Flag::String("label", "zov-autofix", "issue label to act on"),
                   Flag::String("repo", "", "owner/name (default $GITHUB_REPOSITORY or git remote)"),
                   Flag::String("token", "", "GitHub token (default $GITHUB_TOKEN)"),
                   Flag::String("base", "", "base branch for PRs (default: current branch)"),
                   Flag::String("remote", "origin", "git remote to push to"),
                   Flag::Bool("ready", "open as ready-for-review when the gate is fully green"),
                   Flag::Bool("push", "push branches and open PRs", true),
                   Flag::String("model", "", "model for the planner+executor (default: config/$ZOV_AGENT_MODEL)"),
                   Flag::Int("max-turns", 0, "executor turn cap (0 = orchestrator default of 20)"),
               }});
}

}  // namespace

// Adds the session family in the order spawn, despawn, run, prime, watch, verify, ship,
// review-commit, autofix; of these, only prime names a help group.
void AddSessionCommands(Command& root) {
  AddSpawn(root);
  AddRun(root);
  // ExactArgs(1) needs a multi-word query passed as one quoted argument, as every example in
  // kPrimeLong writes it. An unquoted query counts as several arguments and fails the check.
  root.Add({.use = "prime <query>",
            .short_help = "Output pre-injection context for a query (used by Claude Code hooks)",
            .long_help = kPrimeLong,
            .group = "advanced",
            .args = ExactArgs(1),
            .run = NotAvailable});
  // --once changes the behaviour by stopping after a single pass. --off is accepted, but its help
  // describes it as doing nothing because watch runs in the foreground.
  root.Add({.use = "watch",
            .short_help = "Run the continuous deterministic verification daemon for this session",
            .long_help = "Watches the working tree and re-runs the deterministic checks (typecheck, tests) after each "
                         "burst of edits settles, maintaining the live structural verdict shown by 'zov status'. No "
                         "LLM, no tokens. Ctrl-C to stop. Use --once for a single pass.",
            .run = NotAvailable,
            .flags = {Flag::Bool("once", "run a single deterministic pass and exit"),
                      Flag::Bool("off", "no-op (watch is foreground; Ctrl-C to stop)")}});
  // MaximumNArgs(1) allows zero or one contract; when none is given, the long help says every
  // in-flight contract is verified.
  root.Add({.use = "verify [contract]",
            .short_help = "Force a graph-grounded semantic intent-match check now (expensive)",
            .long_help = "Runs the graph-grounded verifier (ruk verify) to judge whether the working-tree changes "
                         "actually implement the declared intent — using the semantic-graph tools to catch incomplete "
                         "changes a diff review misses. This is the only check that can reach 'verified'. Writes the "
                         "verdict + residue into the contract and shows in 'zov status'. With no argument it verifies "
                         "every in-flight contract.",
            .args = MaximumNArgs(1),
            .run = NotAvailable});
  AddShip(root);
  // The depth is chosen by two separate Bool flags, --fast and --deep. --base turns the single
  // commit into a <base>...<commit> range, while ExactArgs(1) still requires the commit.
  root.Add({.use = "review-commit <commit>",
            .short_help = "Harness-grade, graph-grounded code review of a commit — a human-readable review plus a "
                          "finding (headless)",
            .long_help = kReviewCommitLong,
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = {Flag::String("format", "text", "output format: text|json"),
                      Flag::String("base", "",
                                   "review the aggregate diff of <base>...<commit> (PR range) instead of a single commit"),
                      Flag::String("branch", "",
                                   "branch name to record on the finding (default: GITHUB_HEAD_REF / GITHUB_REF_NAME / "
                                   "the checked-out branch)"),
                      Flag::Bool("fast", "shallow first pass over the diff (the default; the flag is explicit-only)"),
                      Flag::Bool("deep",
                                 "the grounded review: agent harness + graph, minutes not seconds — requires `zov "
                                 "capture`")}});
  AddAutofix(root);
}

}  // namespace zov::cli
