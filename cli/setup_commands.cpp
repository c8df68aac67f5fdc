// Set-up and program commands: init, doctor, hook, bridge, update, code, do,
// telemetry, version, config, bug, connect, bench.
#include <string>

#include "cli/app.h"
#include "cli/config_show.h"
#include "cli/families.h"
#include "cli/hooks.h"
#include "cli/init.h"
#include "cli/version.h"

namespace zov::cli {

namespace {

// Kept as a std::string because SiteName is spliced in twice. The compiler joins each run of
// adjacent literals, and wrapping SiteName in std::string lets operator+ join the pieces at run
// time, during static initialization.
const std::string kInitLong =
    "Initialize Zov in the current directory.\n"
    "\n"
    "Creates the semantic graph (.zov), imports recent git history, installs the\n"
    "git hooks and the MCP server configuration, signs you up for " + std::string(SiteName) + "\n"
    "and pushes the first capture.\n"
    "\n"
    "Bring Your Own Model:\n"
    "  zov code uses the " + std::string(SiteName) + " gateway by default: one bearer token, the\n"
    "  server holds the upstream key. To use your own keys instead:\n"
    "    ZOV_PROVIDER=openrouter  with OPENROUTER_API_KEY\n"
    "    ZOV_PROVIDER=openai      with OPENAI_API_KEY\n"
    "  Local OpenAI-compatible endpoints:\n"
    "    ZOV_PROVIDER=openai ZOV_OPENAI_BASE_URL=http://localhost:11434/v1 ZOV_OPENAI_MODEL=<model>\n"
    "  Run 'zov auth status' to see the active provider.";

// Long help for doctor. The one repair it names for --fix matches that flag's own help text, so
// the two strings change together.
const char* const kDoctorLong =
    "Audit local Zov state and offer fixes.\n"
    "\n"
    "Checks:\n"
    "  - the zov binary on PATH\n"
    "  - the zov data directory\n"
    "  - the git hooks, at the current safe version\n"
    "  - the sign-in to the hosted service\n"
    "  - the 'origin' remote\n"
    "\n"
    "Run 'zov doctor --fix' to apply automatic repairs (currently: upgrade\n"
    "out-of-date zov-managed git hooks).";

// Long help for code. Its promise that every argument and flag after code is forwarded unchanged
// pairs with the disable_flag_parsing setting on the code entry.
const char* const kCodeLong =
    "Launch the interactive zov coding experience.\n\nzov code resolves the managed ruk binary — downloading it to\n"
    "~/.zov/bin on first use — then hands off to it. Every argument and\nflag after \"code\" is forwarded to ruk "
    "unchanged, so:\n\n    zov code --some-ruk-flag value\n\nbehaves exactly like running ruk directly. Ctrl+C, "
    "terminal resize,\nand exit codes all behave as they do under ruk.";

// Long help for do. Like code, it promises unchanged forwarding of every argument and flag, which
// pairs with disable_flag_parsing on the do entry.
const char* const kDoLong =
    "Hand a plain-language goal to Vorn, the outer agent that drives the\ncoding harness for you: it explores the "
    "project, writes the fully\nfleshed-out spec, dispatches it via the headless harness, watches the\nrun's output "
    "live, verifies the result with its own eyes, and\nre-dispatches corrective specs until the goal is met or the "
    "cycle\nbudget runs out.\n\nzov do resolves the managed ruk binary (installing it on first use)\nand hands off "
    "to `ruk do`, forwarding every argument and flag\nunchanged. See `ruk do --help` for Vorn's flags (--cycles, "
    "--model).";

// Registers hook as a parent in the start group with install and uninstall children. These two,
// together with init, version and config show, are the entries in this file bound to named run
// functions instead of NotAvailable.
void AddHook(Command& root) {
  Command& hook = root.Add({.use = "hook", .short_help = "Manage git hooks for automatic capture", .group = "start"});
  // install runs RunHookInstall. Its long help states that the hooks never block git and that
  // re-running upgrades zov-managed hooks in place, so this text and that function describe the
  // same contract.
  hook.Add({.use = "install",
            .short_help = "Install git hooks that update the Zov graph on commit and push",
            .long_help = "Install the pre-commit and pre-push git hooks that keep the Zov semantic graph up to\n"
                         "date automatically.\n"
                         "\n"
                         "The hooks are best-effort and never block git: when zov is missing, the data\n"
                         "directory is gone, or a capture or push fails, the hook silently does nothing\n"
                         "and git carries on.\n"
                         "\n"
                         "Re-running this command upgrades existing zov-managed hooks in place.",
            .run = RunHookInstall});
  hook.Add({.use = "uninstall", .short_help = "Remove the zov pre-commit hook", .run = RunHookUninstall});
}

// Registers bridge, whose parent declares no run function, with the status, enable, disable,
// import and milestone children, each bound to NotAvailable.
void AddBridge(Command& root) {
  Command& bridge = root.Add(
      {.use = "bridge",
       .short_help = "zov↔git bridge management",
       .long_help = "zov↔git bridge management.\n"
                    "\n"
                    "When enabled (zov init --git-bridge), the bridge:\n"
                    "  - imports git commits made outside zov as snapshots (the post-commit hook runs\n"
                    "    'zov bridge import')\n"
                    "  - turns milestone checkpoints into git commits with Zov-* trailers\n"
                    "\n"
                    "It is re-entrancy-safe: zov's own commits are skipped on import, and the\n"
                    "pre-commit and pre-push hooks short-circuit when driven by the bridge."});
  // status takes no flags or arguments. Its help explains that the two directions are reported
  // separately because a sentinel file switches one direction and config.yaml switches the other.
  bridge.Add({.use = "status",
              .short_help = "Show bridge status for this repo",
              .long_help = "Show bridge status for this repo.\n"
                           "\n"
                           "Both directions are reported separately because they are switched separately:\n"
                           "zov→git by the bridge-enabled sentinel that 'zov bridge enable' writes, git→zov\n"
                           "on by default through bridge.auto_import in config.yaml. The hooks are listed\n"
                           "too, since neither direction does anything without them.",
              .run = NotAvailable});
  // enable is described as re-runnable. Upgrading zov-managed hooks and leaving a foreign hook of
  // the same name alone is what makes a second run harmless.
  bridge.Add({.use = "enable",
              .short_help = "Turn the zov↔git bridge on for this repo",
              .long_help = "Turn the zov↔git bridge on for this repo.\n"
                           "\n"
                           "Writes the bridge-enabled sentinel and installs the git hooks both directions\n"
                           "need. Safe to re-run: zov-managed hooks are upgraded in place, and a foreign hook\n"
                           "of the same name is reported and left alone. Requires a git repository; it\n"
                           "captures, commits and rewrites nothing.",
              .run = NotAvailable});
  // disable switches off only the zov→git direction. The help sends a user who wants the import
  // direction off as well to config.yaml or to `hook uninstall`.
  bridge.Add({.use = "disable",
              .short_help = "Turn the zov→git milestone direction off for this repo",
              .long_help = "Turn the zov→git milestone direction off for this repo.\n"
                           "\n"
                           "The hooks stay and the git→zov import direction keeps running: it is what keeps\n"
                           "the graph from drifting behind the repository, and it never writes to git. Turn\n"
                           "it off separately with bridge.auto_import: false in config.yaml, or remove the\n"
                           "hooks with 'zov hook uninstall'.",
              .run = NotAvailable});
  // ExactArgs(1) requires exactly one commit sha. The long help says duplicates are detected by an
  // existing git.<short-sha> ref, so importing the same commit twice leaves the graph unchanged.
  bridge.Add({.use = "import <commit-sha>",
              .short_help = "Import a git commit as a zov snapshot (called by post-commit hook)",
              .long_help = "Import a git commit as a zov snapshot (called by the post-commit hook).\n"
                           "\n"
                           "Commits that carry a Zov-Snapshot: trailer came from zov itself and are skipped,\n"
                           "as are commits already imported (a git.<short-sha> ref exists). Otherwise the\n"
                           "working tree is captured and the git.<short-sha> and git.HEAD refs point at the\n"
                           "new snapshot. It never makes the hook fail.",
              .args = ExactArgs(1),
              .run = NotAvailable});
  // milestone takes no positional arguments, so everything comes through flags whose defaults are
  // all empty. --plan-hash is described as used together with --assert tests-pass.
  bridge.Add({.use = "milestone",
              .short_help = "Create a git commit from a zov milestone (usually invoked by the MCP handler)",
              .long_help = "Create a git commit from a zov milestone.\n"
                           "\n"
                           "The commit carries the trailers Zov-Snapshot:, Zov-Assert: and Zov-Plan-Hash:, and\n"
                           "is made with ZOV_BRIDGE_INPROGRESS=1 so that zov's own hooks stand aside. It is\n"
                           "meant to be run automatically by the handler of the agent tool that records a\n"
                           "checkpoint.",
              .run = NotAvailable,
              .flags = {Flag::String("label", "", "Milestone label (becomes the git commit subject)"),
                        Flag::String("assert", "", "Trust assertion (tests-pass, types-ok, lints-clean, manual-verified)"),
                        Flag::String("plan-hash", "", "Plan hash (optional, used with assert=tests-pass)")}});
}

// Registers telemetry in the advanced group with four leaf commands, none of which declares flags,
// and each of which is bound to NotAvailable.
void AddTelemetry(Command& root) {
  Command& t = root.Add({.use = "telemetry", .short_help = "Manage anonymous usage telemetry", .group = "advanced"});
  t.Add({.use = "enable", .short_help = "Enable anonymous usage telemetry", .run = NotAvailable});
  t.Add({.use = "disable", .short_help = "Disable anonymous usage telemetry", .run = NotAvailable});
  t.Add({.use = "flush",
         .short_help = "Force-upload any spooled telemetry events (bypasses the 24h rate limit)",
         .run = NotAvailable});
  t.Add({.use = "status", .short_help = "Show telemetry status", .run = NotAvailable});
}

}  // namespace

// Only some entries here name a help group: init, hook, code and do use start, telemetry and
// config use advanced, update uses remote and bench uses ci. doctor, bridge, version, bug and
// connect name none.
void AddSetupCommands(Command& root) {
  // The --no-remote help is assembled with std::string(SiteName), so that argument is a
  // std::string while the other help texts are literals. The empty defaults of --org and --email
  // mean the ZOV_ORG and ZOV_INIT_EMAIL environment variables named in their help apply.
  root.Add({.use = "init",
            .short_help = "Initialize Zov in the current directory",
            .long_help = kInitLong,
            .group = "start",
            .run = RunInit,
            .flags = {
                Flag::Bool("explain", "Show detailed explanation of what this command does"),
                Flag::Bool("no-baseline-commit",
                           "Do not create an initial git commit in a repo that has none. By default `zov init` "
                           "commits the working tree (minus .gitignore) so workspaces fork from a clean anchor; this "
                           "opts out and leaves git history untouched"),
                Flag::Bool("git-bridge",
                           "Enable the zov→git direction of the bridge: zov milestones become git commits (the "
                           "git→zov import hooks are installed by default; opt out with bridge.auto_import: false)"),
                Flag::Bool("force", "Re-run initialization even if zov is already set up in this directory"),
                Flag::Bool("yes",
                           "Non-interactive: auto-select the personal org and link an existing repo (also implied "
                           "when stdin isn't a TTY)"),
                Flag::String("org", "", "Org slug to initialize under (default: your personal org; also via ZOV_ORG)"),
                Flag::String("email", "",
                             "Email to sign up / log in with non-interactively (also via ZOV_INIT_EMAIL)"),
                Flag::Bool("no-remote", "Build the local semantic graph only: skip " + std::string(SiteName) +
                                            " signup/login and the automatic push"),
                Flag::Bool("no-history",
                           "Skip the git-history import: build the graph for the working tree only. For one-shot "
                           "checkouts (CI review pods, ephemeral workspaces) that read the head graph and never query "
                           "past snapshots"),
            }});
  // doctor declares only --fix; without that flag, its help describes the command as an audit that
  // only offers fixes.
  root.Add({.use = "doctor",
            .short_help = "Audit local Zov state and offer fixes",
            .long_help = kDoctorLong,
            .run = NotAvailable,
            .flags = {Flag::Bool("fix", "Apply automatic repairs (currently: upgrade stale zov-managed git hooks)")}});
  AddHook(root);
  AddBridge(root);
  // The long help's example lines are split across source lines in the middle of the space
  // padding. Adjacent literals are joined, so the printed comments still line up.
  root.Add({.use = "update",
            .short_help = "Update zov to the latest version",
            .long_help = "Download and install the latest zov binary from GitHub releases.\n\nExamples:\n  zov update     "
                         "      # Download and install latest version\n  zov update --check   # Check for updates "
                         "without installing",
            .group = "remote",
            .run = NotAvailable,
            .flags = {Flag::Bool("check", "Check for updates without installing"),
                      Flag::Bool("force", "Replace a source-built zov with the released binary (reverts unmerged changes)")}});
  // disable_flag_parsing is set on both code and do, the two entries whose long help promises that
  // every argument and flag is forwarded unchanged.
  root.Add({.use = "code [-- ruk args…]",
            .short_help = "Launch the zov coding experience (installs ruk on first use)",
            .long_help = kCodeLong,
            .group = "start",
            .run = NotAvailable,
            .disable_flag_parsing = true});
  // do names <goal> in its use string but declares no args validator, unlike prime's ExactArgs(1).
  root.Add({.use = "do <goal>",
            .short_help = "Hand a goal to Vorn — an outer agent that specs, dispatches, watches, and verifies zov code runs",
            .long_help = kDoLong,
            .group = "start",
            .run = NotAvailable,
            .disable_flag_parsing = true});
  AddTelemetry(root);
  // --short and --json are two independent Bool flags that select alternative output forms of the
  // version.
  root.Add({.use = "version",
            .short_help = "Print the zov version",
            .run = RunVersion,
            .flags = {Flag::Bool("short", "Print just the version number (strip 'zov ' prefix and pre-release/build metadata)"),
                      Flag::Bool("json", "Emit version as JSON ({version, build, commit})")}});
  // config is a parent with no run function; show is its only child.
  Command& config = root.Add({.use = "config", .short_help = "Config commands", .group = "advanced"});
  // -q is the only short form declared in this file; the root's persistent --verbose carries the
  // other, -v.
  config.Add({.use = "show",
              .short_help = "Print resolved configuration",
              .long_help = "Print the resolved zov configuration including runtime environment details such as "
                           "provider, model override, and API key source.",
              .run = runConfigShow,
              .flags = {Flag::Bool("json", "Output as JSON instead of YAML"),
                        Flag::Bool("quiet", "Suppress the runtime block and print only the config section").Short('q')}});
  // bug declares no arguments, and --no-browser is its only flag, which limits it to printing the
  // report body.
  root.Add({.use = "bug",
            .short_help = "Report a bug and open the issue tracker",
            .long_help = "Report a bug and open the issue tracker.\n"
                         "\n"
                         "Prints a pre-filled report body (version, OS, architecture) to stdout and opens\n"
                         "the GitHub issue tracker in your default browser. Copy the report into the issue\n"
                         "body, then fill in the description, the steps to reproduce, and the expected\n"
                         "versus actual behaviour.",
            .run = NotAvailable,
            .flags = {Flag::Bool("no-browser", "Print the report body without opening a browser")}});
  // MaximumNArgs(1) allows zero providers, which the long help treats as listing every connector
  // with its status. --account is needed only with --disconnect when several accounts are linked.
  root.Add({.use = "connect [provider]",
            .short_help = "Connect external services (gmail, calendar) to your Zov account",
            .long_help = "Connect external services to your Zov account, so the chat and robot of " +
                         std::string(SiteName) +
                         "\ncan use them as data. Without a provider, lists every connector and its status.\n"
                         "\n"
                         "Examples:\n"
                         "  zov connect                                      # List connectors and their status\n"
                         "  zov connect gmail                                # Link Gmail (browser consent)\n"
                         "  zov connect calendar                             # Link Google Calendar\n"
                         "  zov connect gmail                                # Link another Gmail account (links accumulate)\n"
                         "  zov connect gmail --disconnect --account a@b.com # Revoke one linked account",
            .args = MaximumNArgs(1),
            .run = NotAvailable,
            .flags = {Flag::Bool("disconnect", "revoke the provider's link instead of creating one"),
                      Flag::String("account", "",
                                   "which linked account (email) — required for --disconnect when several are linked")}});
  // --task is the only flag in this file marked Required(). --model stays optional, and its empty
  // default leaves the choice of model unset.
  root.Add({.use = "bench",
            .short_help = "Benchmark token savings: run a task with and without Zov",
            .long_help = "Benchmark token savings: run a coding task twice with Claude Code, once without the\n"
                         "Zov semantic graph and once with it, then compare token usage and cost.\n"
                         "\n"
                         "Requires the claude CLI to be installed and logged in.\n"
                         "\n"
                         "Examples:\n"
                         "  zov bench --task \"Where is the session token refreshed?\"\n"
                         "  zov bench --task \"Add a --json flag to the status command\"\n"
                         "  zov bench --task \"Explain the capture pipeline\" --model sonnet",
            .group = "ci",
            .run = NotAvailable,
            .flags = {Flag::String("task", "", "The coding task/question to benchmark (required)").Required(),
                      Flag::String("model", "", "Claude model to use (e.g. sonnet, opus)")}});
}

}  // namespace zov::cli
