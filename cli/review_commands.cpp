// Review, gate, findings, intent and contract commands.
#include "cli/app.h"
#include "cli/families.h"
#include "cli/intent_render.h"

namespace zov::cli {

namespace {

// Shared as the --local help by list, view, approve, request-changes and comment.
const char* const kLocalHelp =
    "act on the local graph's review instead of the server's (the default when this checkout has no zov repo or you "
    "are not logged in)";
// Reused by ServerFlags and by the --repo flags that list and view declare directly.
const char* const kRepoHelp = "zov org/repo for --server (default: this checkout's .zov.yaml)";
// Used only through ServerFlags; list and view give --server their own wording.
const char* const kServerHelp =
    "act on the zovlab server's change review (mirrored to its pull request) instead of the local graph";

const char* const kReviewLong =
    "Manage code reviews for changesets.\n"
    "\n"
    "Reviews are anchored to semantic entities (changesets, symbols) not lines.\n"
    "\n"
    "Examples:\n"
    "  zov review open                 # Open a review of your latest changes\n"
    "  zov review list                 # The server's reviews (--local: the local graph's)\n"
    "  zov review view <id>            # Show a review\n"
    "  zov review approve <id>         # Approve it\n"
    "  zov review close <id> --state merged";

// Kept as a single string of concatenated literals whose embedded \n break the lines. The examples
// show that the changeset defaults to @cs:last.
const char* const kReviewSummaryLong =
    "Display a progressive disclosure summary of what changed in a changeset.\n\nLevel 1: WHAT CHANGED - grouped by "
    "category (API, internal, tests, etc.)\nLevel 2: WHAT IT AFFECTS - files and symbols modified\nLevel 3: WHAT "
    "COULD BE FIXED - AI suggestions (use --ai flag)\nLevel 4: INSPECT - drill down into specific "
    "changes\n\nExamples:\n  zov review summary                    # Summary of @cs:last\n  zov review summary "
    "@cs:abc123         # Summary of specific changeset\n  zov review summary @cs:last -i        # Interactive "
    "drill-down mode\n  zov review summary --ai               # Include AI review suggestions";

// The flags that the commands handing over to the server's reviews share.
std::vector<Flag> ServerFlags() {
  // Shared by land, approve, request-changes and comment. It returns new Flags on each call, so
  // each command can extend its own copy.
  return {Flag::Bool("server", kServerHelp), Flag::String("repo", "", kRepoHelp),
          Flag::Bool("json", "Output as JSON (--server only)")};
}

// Mirrors the helper in query_commands.cpp. Each file keeps its own copy in an anonymous
// namespace, so they do not collide.
std::vector<Flag> With(std::vector<Flag> flags, const std::vector<Flag>& more) {
  flags.insert(flags.end(), more.begin(), more.end());
  return flags;
}

// Registers the review command and its subcommands under root, in the order they are added here.
void AddReview(Command& root) {
  Command& review = root.Add(
      {.use = "review", .short_help = "Manage code reviews for changesets", .long_help = kReviewLong, .group = "diff"});
  // RangeArgs(0, 1) accepts no argument or one. --reviewers is a StringArray, so it may repeat.
  review.Add({.use = "open [changeset|workspace]",
              .short_help = "Open a new review",
              .long_help = "Open a new code review for a changeset or workspace.\n"
                           "\n"
                           "Without arguments, a changeset is created automatically from your last two snapshots.\n"
                           "The title is auto-generated from semantic analysis if not provided (like git commit).\n"
                           "\n"
                           "Examples:\n"
                           "  zov review open\n"
                           "  zov review open -m \"Fix login redirect\"\n"
                           "  zov review open @cs:last --title \"Rotate session keys\"",
              .args = RangeArgs(0, 1),
              .run = NotAvailable,
              .flags = {Flag::String("title", "", "Review title (auto-generated from changes if not provided)").Short('m'),
                        Flag::String("desc", "", "Review description"),
                        Flag::String("base", "", "Base ref for changeset (default: @snap:prev)"),
                        Flag::StringArray("reviewers", "Reviewers (can be specified multiple times)"),
                        Flag::Bool("explain", "Show detailed explanation of what this command does")}});
  // The flags are listed by hand instead of using ServerFlags because --server needs list-specific
  // help and --local is added.
  review.Add({.use = "list",
              .short_help = "List all reviews",
              .run = NotAvailable,
              .flags = {Flag::Bool("json", "Output as JSON"),
                        Flag::Bool("server",
                                   "list the zovlab server's change reviews for this repo instead of the local graph"),
                        Flag::String("repo", "", kRepoHelp), Flag::Bool("local", kLocalHelp)}});
  // Takes the three server flags, then --all. Unlike approve and comment, it has no --local.
  review.Add({.use = "land <review-id>",
              .short_help = "Land an approved change review onto the base branch (server, zov mode)",
              .long_help = "Land an approved change review onto the repository's base branch.\n"
                           "\n"
                           "The zovlab server merges the session's branch onto the base branch: a fast-forward\n"
                           "when the base has not moved, otherwise the review's commits are replayed onto the\n"
                           "new tip. No pull request is involved; the repository must be in zov review mode.\n"
                           "\n"
                           "Examples:\n"
                           "  zov review land <id> --server",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = With(ServerFlags(), {Flag::Bool("all",
                                                       "land every review of this review's session in its land order; "
                                                       "stops at the first that does not land (--server only)")})});
  // --summary is the only Bool here given a third argument, true, which matches its "(default)"
  // help. --view defaults to "semantic".
  review.Add({.use = "view <review-id>",
              .short_help = "View a review",
              .long_help = "View details of a review including its changeset, status, and comments.\n\nExamples:\n"
                           "  zov review view <id>\n  zov review view <id> --json",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = {Flag::Bool("json", "Output as JSON"),
                        Flag::Bool("server",
                                   "read the zovlab server's change review (the one a `zov ship --server` publish "
                                   "opened) instead of the local graph"),
                        Flag::String("repo", "", kRepoHelp), Flag::Bool("local", kLocalHelp),
                        Flag::String("view", "semantic", "View mode: semantic, text, or mixed"),
                        Flag::Bool("summary", "Show progressive disclosure summary (default)", true).Short('s'),
                        Flag::Bool("interactive", "Interactive mode: drill down into changes").Short('i')}});
  // status takes one ID and no flags.
  review.Add({.use = "status <review-id>", .short_help = "Show review status", .args = ExactArgs(1), .run = NotAvailable});
  // The nested With calls give the order --local, then --server, --repo and --json, then --message
  // (-m) and --all.
  review.Add({.use = "approve <review-id>",
              .short_help = "Approve a review",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = With({Flag::Bool("local", kLocalHelp)},
                            With(ServerFlags(),
                                 {Flag::String("message", "", "note to record with the approval (--server only)").Short('m'),
                                  Flag::Bool("all",
                                             "approve every review of this review's session — a multi-root session's "
                                             "whole set (--server only)")}))});
  // Built like approve but without --all. -m carries the requested change.
  review.Add({.use = "request-changes <review-id>",
              .short_help = "Request changes on a review",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = With({Flag::Bool("local", kLocalHelp)},
                            With(ServerFlags(),
                                 {Flag::String("message", "", "what needs to change (--server only)").Short('m')}))});
  // --state is marked Required. The help names merged and abandoned as its values.
  review.Add({.use = "close <review-id>",
              .short_help = "Close a review",
              .long_help = "Close a review with a final state.\n\nExamples:\n"
                           "  zov review close <id> --state merged\n  zov review close <id> --state abandoned",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = {Flag::String("state", "", "Close state: merged or abandoned (required)").Required()}});
  // --assignees is a StringArray, so several values come from repeating the flag, as the last
  // example shows.
  review.Add({.use = "edit <review-id>",
              .short_help = "Update review title, description, or assignees",
              .long_help = "Update review metadata after creation.\n\nExamples:\n"
                           "  zov review edit <id> --title \"New title\"\n"
                           "  zov review edit <id> --desc \"Longer description\"\n"
                           "  zov review edit <id> --assignees alice --assignees bob",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = {Flag::String("title", "", "New title"), Flag::String("desc", "", "New description"),
                        Flag::StringArray("assignees", "Assignees (can be specified multiple times)")}});
  review.Add({.use = "ready <review-id>",
              .short_help = "Mark a draft review as ready for review",
              .args = ExactArgs(1),
              .run = NotAvailable});
  // --markdown and --html are independent Bools; neither is required.
  review.Add({.use = "export <review-id>",
              .short_help = "Export review as markdown or HTML",
              .long_help = "Export a review summary for posting to GitHub/GitLab PRs.\n\nExamples:\n"
                           "  zov review export <id> --markdown > review.md\n"
                           "  zov review export <id> --html > review.html",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = {Flag::Bool("markdown", "Export as markdown"), Flag::Bool("html", "Export as HTML")}});
  // RangeArgs(0, 1) lets the changeset be omitted. -i and --ai are independent switches.
  review.Add({.use = "summary [changeset]",
              .short_help = "Show semantic summary of a changeset",
              .long_help = kReviewSummaryLong,
              .args = RangeArgs(0, 1),
              .run = NotAvailable,
              .flags = {Flag::Bool("interactive", "Interactive drill-down mode").Short('i'),
                        Flag::Bool("ai", "Run AI review (requires `zov login`)")}});
  // --message is Required with short -m. --line is an Int defaulting to 0, and its help ties it to
  // --file.
  review.Add({.use = "comment <review-id>",
              .short_help = "Add a comment to a review",
              .long_help = "Add a comment to a review, optionally anchored to a file:line.\n\nExamples:\n"
                           "  zov review comment <id> -m \"Looks good\"\n"
                           "  zov review comment <id> -m \"Off by one?\" --file src/page.ts --line 42",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = With({Flag::Bool("local", kLocalHelp)},
                            With(ServerFlags(), {Flag::String("message", "", "Comment body (required)").Short('m').Required(),
                                                 Flag::String("file", "", "Anchor comment to a file path"),
                                                 Flag::Int("line", 0, "Anchor comment to a line number (requires --file)")}))});
  review.Add({.use = "comments <review-id>",
              .short_help = "List comments on a review",
              .long_help = "List all comments on a review.\n\nExample:\n  zov review comments <id>",
              .args = ExactArgs(1),
              .run = NotAvailable});
  // --format defaults to "json", the only value its help lists. --contract picks the contract when
  // more than one could apply.
  review.Add({.use = "analyze <review-id>",
              .short_help = "Emit the structured Finding document for a review (headless)",
              .long_help = "Assemble the review Finding — verdict, intent-vs-code, blast radius, and diff —\nas a single "
                           "JSON document. This is the headless surface the TUI and the server\nweb UI both render; it "
                           "serializes data the engine already computed.\n\nThe intent-vs-code panel is enriched from a "
                           "verification contract when one can be\nresolved (a single open contract, or --contract "
                           "<id>).\n\nExamples:\n  zov review analyze zov-204 --format json\n  zov review analyze "
                           "zov-204 --format json --contract rotate-session-keys",
              .args = ExactArgs(1),
              .run = NotAvailable,
              .flags = {Flag::String("format", "json", "Output format (json)"),
                        Flag::String("contract", "", "Contract id to enrich the intent-vs-code panel")}});
  // ExactArgs(2) takes the base and then the head snapshot.
  review.Add({.use = "analyze-snapshots <base> <head>",
              .short_help = "Emit the Finding for a base→head snapshot pair (no review needed)",
              .long_help = "Assemble the review Finding directly from two snapshots — the same headless\nJSON as "
                           "'review analyze', but for an arbitrary base→head pair instead of a\npersisted review. This is "
                           "the entry the server-side review path uses after\nresolving a PR's base/head to snapshots; "
                           "exposed on the CLI for parity/testing.\n\nExamples:\n  zov review analyze-snapshots "
                           "@snap:prev @snap:last\n  zov review analyze-snapshots git.<baseSHA> git.<headSHA>",
              .args = ExactArgs(2),
              .run = NotAvailable});
}

// Registers gate and its subcommands. Unlike review, gate sets no group.
void AddGate(Command& root) {
  Command& gate = root.Add(
      {.use = "gate",
       .short_help = "Inspect and resolve safety-gate-held integrations",
       .long_help = "The safety gate decides whether an agent's integration auto-promotes,\nneeds human review, or is "
                    "blocked. Held integrations stay in the\ndatabase as orphan snapshots until you approve or reject "
                    "them.\n\nExamples:\n  zov gate list                    # snapshots held by the gate\n  zov gate show "
                    "<id>               # verdict reasons + affected files\n  zov gate approve <id>            # "
                    "advance the team-visible refs\n  zov gate reject <id>             # mark the held snapshot "
                    "dismissed"});
  // One help string is shared by the approve and reject --reason flags.
  const char* reason = "why — recorded with the resolution (wanted on reject)";
  gate.Add({.use = "list",
            .short_help = "List integrations held by the safety gate",
            .run = NotAvailable,
            .flags = {Flag::Bool("json", "Output as JSON")}});
  gate.Add({.use = "show <snapshot-id>",
            .short_help = "Show the gate verdict for a held integration",
            .args = ExactArgs(1),
            .run = NotAvailable});
  gate.Add({.use = "approve <snapshot-id>",
            .short_help = "Approve a held integration; advance the team-visible refs",
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = {Flag::String("reason", "", reason)}});
  gate.Add({.use = "reject <snapshot-id>",
            .short_help = "Mark a held integration as dismissed (snapshot is kept for audit)",
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = {Flag::String("reason", "", reason)}});
  gate.Add({.use = "diff <snapshot-id>",
            .short_help = "Show a unified diff for a held integration",
            .long_help = "Print a unified line-level diff between the held snapshot and the\ntarget it would have "
                         "advanced over (the pre-integration base). Same\nshape as `git diff`, suitable for review or "
                         "piping into other tools.",
            .args = ExactArgs(1),
            .run = NotAvailable});
  // MaximumNArgs(1) allows zero or one snapshot; no argument means every held snapshot, per the
  // help.
  gate.Add({.use = "review [snapshot-id]",
            .short_help = "AI-driven review of held integrations (summary, audit, recommendation)",
            .long_help = "Walk each held snapshot (or the given one) and produce a plain-English\nsummary, an automated "
                         "audit, and a recommended action. Requires\nANTHROPIC_API_KEY. Output is human-readable and "
                         "can be piped through\nthe TUI's /gate flow.",
            .args = MaximumNArgs(1),
            .run = NotAvailable});
  // --max-turns defaults to 3. Its help gives 5 as the limit applied beyond this flag.
  gate.Add({.use = "fix <snapshot-id>",
            .short_help = "Run the fix-then-approve agent on a held integration",
            .long_help = "Re-runs the gate review to collect [fixable] issues, then dispatches\nthe in-process zov code "
                         "agent to apply minimal remediations. After the\nagent finishes, the workspace is re-staged "
                         "and re-integrated so the\ngate gets another swing. Refuses if the audit has any [human] "
                         "issues\nor no fixable issues at all.",
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = {Flag::Bool("auto-approve", "if the post-fix verdict is Auto, fail loudly when refs were not advanced"),
                      Flag::Int("max-turns", 3, "max planner turns for the fix agent (capped at 5 by gatereview.Fix)")}});
  gate.Add({.use = "stats",
            .short_help = "Who has been resolving held integrations — agent, backstop, or human",
            .run = NotAvailable});
}

}  // namespace

// Adds review and gate first, then findings, intent and contract directly under root.
void AddReviewCommands(Command& root) {
  AddReview(root);
  AddGate(root);

  Command& findings = root.Add(
      {.use = "findings",
       .short_help = "List and view Zov review findings from the server",
       .long_help = "List and view the code-review findings Zov produced for a repo's pull requests.\n\nThe repo is "
                    "taken from --repo org/repo, or the configured \"origin\" remote.\nRequires a login (zov login). "
                    "The findings API lives on the control plane\n(override with ZOV_SERVER)."});
  // Shared as the --repo help by findings list and get.
  const char* findings_repo = "Target repo as org/repo (default: the 'origin' remote)";
  // NoArgs rejects positional arguments. --limit 0 means show all.
  findings.Add({.use = "list",
                .short_help = "List recent review findings for a repo",
                .args = NoArgs(),
                .run = NotAvailable,
                .flags = {Flag::String("repo", "", findings_repo), Flag::Bool("json", "Output raw JSON"),
                          Flag::Int("limit", 0, "Maximum findings to show (0 = all)")}});
  findings.Add({.use = "get <finding-id>",
                .short_help = "Show a single review finding",
                .args = ExactArgs(1),
                .run = NotAvailable,
                .flags = {Flag::String("repo", "", findings_repo), Flag::Bool("json", "Output raw JSON")}});

  // intent has both its own run and a render subcommand. The bracketed statement is optional, and
  // no args rule is set.
  Command& intent = root.Add(
      {.use = "intent [statement]",
       .short_help = "Open a verification contract (or manage changeset intent)",
       .long_help = "zov intent \"<statement>\" opens a verification contract for work done outside ruk, so the "
                    "working tree can be held accountable to declared intent.\nThe 'render' subcommand still renders "
                    "a changeset's generated intent.",
       .group = "diff",
       .run = NotAvailable});
  // render runs RunIntentRender and completes its argument from changesets. --intent-confidence is
  // a Float with default 0.5.
  intent.Add({.use = "render <changeset-id>",
              .short_help = "Render or edit the intent for a changeset",
              .args = ExactArgs(1),
              .run = RunIntentRender,
              .flags = {Flag::String("edit", "", "Set the intent text directly"),
                        Flag::Bool("regenerate", "Force regenerate intent (ignore saved)"),
                        Flag::Bool("show-alternatives", "Show alternative intent suggestions"),
                        Flag::Float("intent-confidence", 0.5, "Minimum confidence threshold (default 0.5)"),
                        Flag::Bool("explain-intent", "Show reasoning behind intent choice")},
              .completion = ArgCompletion::ChangeSets});

  // contract sets no run and serves only as the parent of list, show, drop and close.
  Command& contract = root.Add(
      {.use = "contract",
       .short_help = "Inspect and manage verification contracts",
       .long_help = "A contract is a living, folded statement of desired end-state with classified prompt provenance. "
                    "Verification holds the working tree accountable to it."});
  contract.Add({.use = "list", .short_help = "List all contracts in flight", .run = NotAvailable});
  contract.Add({.use = "show <id>",
                .short_help = "Show a contract: status, layers, and provenance",
                .args = ExactArgs(1),
                .run = NotAvailable});
  // Each of drop and close takes exactly one contract ID.
  contract.Add({.use = "drop <id>", .short_help = "Abandon a contract", .args = ExactArgs(1), .run = NotAvailable});
  contract.Add(
      {.use = "close <id>", .short_help = "Mark a contract intentionally done", .args = ExactArgs(1), .run = NotAvailable});
}

}  // namespace zov::cli
