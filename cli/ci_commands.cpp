// CI test-selection commands: ci, modules and shadow run.
#include "cli/app.h"
#include "cli/families.h"

namespace zov::cli {

namespace {

// Long help for "ci plan". HelpText uses long_help instead of short_help whenever it is non-empty.
// It trims only trailing whitespace and appends the text unchanged, so the indented two-column
// tables and blank lines here appear exactly as written above "Usage:".
const char* const kCIPlanLong =
    "Analyze changes and compute which targets should run.\n"
    "\n"
    "Produces a deterministic JSON plan listing the affected paths, which any CI\n"
    "system can consume. It never runs tests or builds itself.\n"
    "\n"
    "Strategies:\n"
    "  symbols   Use symbol-level dependency graph (most precise)\n"
    "  imports   Use file-level import graph\n"
    "  coverage  Use learned test↔file mappings\n"
    "  auto      Try symbols → imports → coverage (default)\n"
    "\n"
    "Risk policies:\n"
    "  expand    Widen selection when uncertain (safe default)\n"
    "  warn      Keep minimal plan but mark risk higher\n"
    "  fail      Exit non-zero on uncertainty\n"
    "\n"
    "Examples:\n"
    "  zov ci plan @cs:last\n"
    "  zov ci plan --out plan.json\n"
    "  zov ci plan --strategy=imports --risk-policy=expand\n"
    "  zov ci plan @ws:feature/auth\n"
    "\n"
    "Git-based (CI without a data directory):\n"
    "  zov ci plan --git-range main..feature --out plan.json";

// Long help for "ci print". The --section flag registered with it takes any string and defaults to
// "summary". The names in this text are plain documentation, so they are not checked against what
// a user passes.
const char* const kCIPrintLong =
    "Display a plan file in a human-readable format.\n"
    "\n"
    "Sections:\n"
    "  targets   What to run or skip\n"
    "  impact    What changed\n"
    "  causes    Why each test was selected (root cause analysis)\n"
    "  safety    Safety analysis details\n"
    "  summary   Overview (default)\n"
    "\n"
    "Examples:\n"
    "  zov ci print --plan plan.json\n"
    "  zov ci print --plan plan.json --section targets\n"
    "  zov ci print --plan plan.json --section causes\n"
    "  zov ci print --plan plan.json --json";

// Long help for "ci detect-runtime-risk". Its exit codes and tripwire behaviour are text only
// here, because the command registered with it uses NotAvailable as its run.
const char* const kDetectRiskLong =
    "The runtime safety net: catches selection misses after the tests have run.\n"
    "\n"
    "Detects:\n"
    "  - Node.js module-not-found errors\n"
    "  - Python ImportError and ModuleNotFoundError\n"
    "  - Go plugin load failures\n"
    "  - Bursts of TypeScript type errors\n"
    "  - Jest, Mocha and pytest setup and fixture failures\n"
    "  - importlib errors of Python dynamic imports\n"
    "  - Any dependency resolution error\n"
    "\n"
    "Exit codes:\n"
    "  0   No risks detected\n"
    "  1   Error running the command\n"
    "  75  Tripwire: rerun the full suite (--tripwire mode)\n"
    "\n"
    "Tripwire mode prints only RERUN or OK:\n"
    "  zov ci detect-runtime-risk --stderr test.log --tripwire || npm run test:full\n"
    "\n"
    "Examples:\n"
    "  zov ci detect-runtime-risk --logs jest-results.json\n"
    "  zov ci detect-runtime-risk --stderr test.log\n"
    "  zov ci detect-runtime-risk --logs results.json --plan plan.json\n"
    "  zov ci detect-runtime-risk --stderr test.log --json";

// Long help for "ci record-miss". Its examples pass the failed tests either as an evidence file or
// as one comma-joined word given to a String flag.
const char* const kRecordMissLong =
    "Record tests that failed but were not selected, for shadow-mode learning and for\n"
    "finding missing dependency edges.\n"
    "\n"
    "Examples:\n"
    "  zov ci record-miss --plan plan.json --evidence ./test-results.json\n"
    "  zov ci record-miss --plan plan.json --failed tests/a.test.ts,tests/b.test.ts";

// Long help for "ci explain-dynamic-imports". The optional path in its examples is limited to one
// word by the MaximumNArgs(1) rule of that command.
const char* const kExplainDynamicLong =
    "Scan files for dynamic imports and show how they would affect test selection:\n"
    "which exist, whether they are bounded or unbounded, which expansion strategy\n"
    "would be used, and which tests would be affected.\n"
    "\n"
    "Examples:\n"
    "  zov ci explain-dynamic-imports src/\n"
    "  zov ci explain-dynamic-imports src/plugins/loader.js\n"
    "  zov ci explain-dynamic-imports . --json";

// Long help for "ci ingest-coverage". The format names listed here are the values suggested by
// that command's --format usage text.
const char* const kIngestCoverageLong =
    "Ingest coverage reports to map which tests exercise which source files, for plan\n"
    "generation.\n"
    "\n"
    "Formats:\n"
    "  - NYC/Istanbul JSON (coverage-final.json)\n"
    "  - coverage.py JSON\n"
    "  - JaCoCo XML\n"
    "\n"
    "The map is stored in .zov/coverage-map.json and used by plan generation when the\n"
    "coverage section of ci-policy.yaml is enabled.\n"
    "\n"
    "Examples:\n"
    "  zov ci ingest-coverage --from coverage/coverage-final.json --format nyc\n"
    "  zov ci ingest-coverage --from coverage.json --format coveragepy\n"
    "  zov ci ingest-coverage --from target/site/jacoco/jacoco.xml --format jacoco\n"
    "  zov ci ingest-coverage --from coverage-final.json --branch main --tag nightly-2025-12-06";

// Long help for "ci ingest-contracts". The quoted globs in the examples reach the flags as single
// words, because the shell does not expand text inside quotes.
const char* const kIngestContractsLong =
    "Register API contracts or schemas and link them to their contract tests, so the\n"
    "linked tests are selected whenever a registered schema changes.\n"
    "\n"
    "Schema types:\n"
    "  - OpenAPI (YAML/JSON)\n"
    "  - Protobuf (.proto)\n"
    "  - GraphQL (.graphql/SDL)\n"
    "\n"
    "The registry is stored in .zov/contracts.json.\n"
    "\n"
    "Examples:\n"
    "  zov ci ingest-contracts --type openapi --path api/openapi.yaml --service billing --tests \"tests/contract/billing/**\"\n"
    "  zov ci ingest-contracts --type protobuf --path proto/user.proto --service users --tests \"tests/contract/users/**\"\n"
    "  zov ci ingest-contracts --type openapi --path api/openapi.yaml --tests \"tests/contract/**\" --generated \"src/clients/billing/**\"";

// Long help for "ci annotate-plan". The trailing backslash in one example is part of the displayed
// text, a shell line continuation shown to the reader, not C++ syntax.
const char* const kAnnotatePlanLong =
    "Update a plan file with the fallback status after a CI run, to record when the\n"
    "tripwire fallback was triggered. This creates an audit trail of why the full\n"
    "suite ran.\n"
    "\n"
    "Reasons:\n"
    "  runtime_tripwire         Tests failed with import or module errors\n"
    "  planner_over_threshold   Confidence too low at planning time\n"
    "  panic_switch             Manual override via ZOV_FORCE_FULL\n"
    "\n"
    "Examples:\n"
    "  zov ci annotate-plan plan.json --fallback.used --fallback.reason runtime_tripwire \\\n"
    "      --fallback.trigger \"Cannot find module\" --fallback.exitCode 75\n"
    "  zov ci annotate-plan plan.json --fallback.used --fallback.reason panic_switch";

// Long help for "ci validate-plan". The --strict flag mentioned here is the only flag that command
// registers.
const char* const kValidatePlanLong =
    "Validate a plan file.\n"
    "\n"
    "Checks:\n"
    "  - Required fields\n"
    "  - Provenance fields (zovVersion, detectorVersion, generatedAt)\n"
    "  - Types of all fields\n"
    "\n"
    "Exit codes:\n"
    "  0  Plan is valid\n"
    "  1  Plan is invalid or the file could not be read\n"
    "\n"
    "Examples:\n"
    "  zov ci validate-plan plan.json\n"
    "  zov ci validate-plan plan.json --strict";

// Long help for the "modules" parent command. HelpText shows it above the Usage section and the
// list of subcommands.
const char* const kModulesLong =
    "Modules group related files together, enabling:\n"
    "  - Semantic diffs at module level\n"
    "  - Targeted test selection based on module changes\n"
    "  - Import graph analysis between modules\n"
    "\n"
    "Examples:\n"
    "  zov modules init --infer --write\n"
    "  zov modules add App src/app.js\n"
    "  zov modules list\n"
    "  zov modules preview";

// Long help for "shadow run". The "{{tests}}" is literal text: HelpText joins long_help by plain
// string concatenation and never passes it through fmt, so the doubled braces print as written.
const char* const kShadowRunLong =
    "Run the selective (Zov-planned) and the full test suites and compare the results.\n"
    "\n"
    "Answers: \"If we had trusted Zov's plan, would we have missed a failure?\"\n"
    "\n"
    "The --zov command may contain {{tests}}, which is replaced with the space-joined\n"
    "list of test targets from the CI plan.\n"
    "\n"
    "Examples:\n"
    "  zov shadow run --git-range main..feature --full \"npm test\" --zov \"npm test -- {{tests}}\"\n"
    "  zov shadow run --git-range HEAD~1..HEAD --full \"go test ./...\" --zov \"go test {{tests}}\" --format go";

// Registers the server-backed subcommands of ci, each with NotAvailable as its run. Command::Name
// cuts a use string at its first space, so "run <run-id-or-number>" is matched as "run", and the
// rest appears only in its Usage line.
void AddServerRuns(Command& ci) {
  // No .args is given, so the rule is a default-constructed ArgRule, the same value AnyArgs
  // returns. The bracketed snapshot-ref is therefore not enforced as "at most one".
  ci.Add({.use = "status [snapshot-ref]",
          .short_help = "Show trust level for a snapshot (unverified, agent-claimed, CI-verified)",
          .run = NotAvailable});
  // Flag::Int stores its default as the text "10". That is not a zero default, so help shows
  // "(default 10)". Int flags reject values outside the 32-bit range with "value out of range".
  ci.Add({.use = "runs",
          .short_help = "List CI runs from the remote server",
          .run = NotAvailable,
          .flags = {Flag::Int("limit", 10, "Number of runs to show")}});
  // ExactArgs(1) makes a call with zero or two words fail with "accepts 1 arg(s), received N".
  ci.Add({.use = "run <run-id-or-number>",
          .short_help = "Show CI run details with job status",
          .args = ExactArgs(1),
          .run = NotAvailable});
  // The empty default for --job counts as a zero default, so the help line for this flag gets no
  // "(default …)" suffix.
  ci.Add({.use = "logs <run-id-or-number>",
          .short_help = "Show logs for a CI run",
          .args = ExactArgs(1),
          .run = NotAvailable,
          .flags = {Flag::String("job", "", "Job name (default: first failed or first job)")}});
  // This subcommand uses the same flag name "job" as logs. Each subcommand owns its own flag list,
  // so the two declarations never clash.
  ci.Add({.use = "trace <run-id-or-number>",
          .short_help = "Stream live CI output for a run",
          .args = ExactArgs(1),
          .run = NotAvailable,
          .flags = {Flag::String("job", "", "Only trace a specific job")}});
  // FlagUsages sorts each command's flags by name, so help output does not depend on the order in
  // which flags are declared.
  ci.Add({.use = "cancel <run-id-or-number>", .short_help = "Cancel a CI run", .args = ExactArgs(1), .run = NotAvailable});
  // ExactArgs(1) admits exactly one id word. Any further word is reported by ArgRule::Check.
  ci.Add({.use = "rerun <run-id>", .short_help = "Re-run a CI workflow", .args = ExactArgs(1), .run = NotAvailable});
  // No args rule is set, so any positional words are accepted, as with AnyArgs.
  ci.Add({.use = "secrets", .short_help = "List CI secrets", .run = NotAvailable});
  // ExactArgs(2) needs the name and the value as two positional words. A value beginning with "-"
  // is read as a flag unless it comes after "--".
  ci.Add({.use = "secret-set <name> <value>", .short_help = "Set a CI secret", .args = ExactArgs(2), .run = NotAvailable});
}

// Builds the "modules" tree under root, not under ci. Group "advanced" must equal the id of one of
// root's help groups for the command to be listed under that group's title; otherwise HelpText
// puts it under "Additional Commands".
void AddModules(Command& root) {
  // Add returns a reference to the heap-owned child. It stays valid while more siblings are pushed
  // into root.children, so subcommands can be attached through it.
  Command& modules = root.Add(
      {.use = "modules", .short_help = "Manage module definitions", .long_help = kModulesLong, .group = "advanced"});
  // Bool flags built with only a name and usage take the default of the Bool factory. When that
  // default is "false", help shows no default, while --by shows (default "dirs").
  modules.Add({.use = "init",
               .short_help = "Initialize module configuration",
               .long_help = "Initialize module configuration by auto-detecting modules from your codebase.\n\n"
                            "With --infer, Zov scans your source directories and creates sensible module\n"
                            "definitions. With --write, the configuration is saved to .zov/rules/modules.yaml.\n\n"
                            "Examples:\n"
                            "  zov modules init --infer                    # Preview inferred modules\n"
                            "  zov modules init --infer --write            # Save them\n"
                            "  zov modules init --infer --by dirs          # Group by top-level directories\n"
                            "  zov modules init --infer --tests \"tests/**\" # Also detect test modules",
               .run = NotAvailable,
               .flags = {Flag::Bool("infer", "Auto-detect modules from source structure"),
                         Flag::Bool("write", "Write configuration to .zov/rules/modules.yaml"),
                         Flag::String("by", "dirs", "Grouping strategy: dirs (directories) or globs"),
                         Flag::String("tests", "", "Glob pattern for test files (e.g., \"tests/**\")"),
                         Flag::Bool("dry-run", "Preview changes without writing")}});
  // MinimumNArgs(2) needs a name plus at least one glob. With fewer words, Check reports "requires
  // at least 2 arg(s), only received N".
  modules.Add({.use = "add <name> <glob> [glob...]",
               .short_help = "Add or update a module",
               .long_help = "Add a new module or update an existing module's patterns.\n\nExamples:\n"
                            "  zov modules add App src/app.js\n  zov modules add Utils \"src/utils/**\"\n"
                            "  zov modules add Auth \"src/auth/**\" \"src/middleware/auth*\"",
               .args = MinimumNArgs(2),
               .run = NotAvailable});
  // Without an args rule, extra words after "list" are accepted and not reported as unknown
  // commands.
  modules.Add({.use = "list", .short_help = "List all modules", .run = NotAvailable});
  // MaximumNArgs(1) allows no argument, meaning every module, or one module name. A second word
  // fails with "accepts at most 1 arg(s)".
  modules.Add({.use = "preview [module]",
               .short_help = "Preview which files match each module",
               .long_help = "Show which files are matched by module patterns: every module without an\n"
                            "argument, or one module's matches when a name is given.",
               .args = MaximumNArgs(1),
               .run = NotAvailable});
  // ExactArgs(1) requires exactly the module name.
  modules.Add({.use = "show <name>", .short_help = "Show a module's configuration", .args = ExactArgs(1), .run = NotAvailable});
  // ExactArgs(1) requires exactly the module name.
  modules.Add({.use = "rm <name>", .short_help = "Remove a module", .args = ExactArgs(1), .run = NotAvailable});
}

}  // namespace

// Entry point that attaches the ci tree, the modules tree and "shadow run" to root. The shadow
// part depends on the shadow command already existing under root when this is called.
void AddCICommands(Command& root) {
  // No .run is set on the "ci" parent. When Parse reaches a command that is not Runnable, it shows
  // that command's help and reports a stray word through UnknownCommand, with suggestions.
  Command& ci = root.Add({.use = "ci", .short_help = "CI test selection and pipeline commands", .group = "ci"});
  // RangeArgs(0, 1) allows either no changeset or selector, or exactly one. --repo shows (default
  // ".") in help, and --strategy shows (default "auto").
  ci.Add({.use = "plan [changeset|selector]",
          .short_help = "Compute a selection plan for affected targets",
          .long_help = kCIPlanLong,
          .args = RangeArgs(0, 1),
          .run = NotAvailable,
          .flags = {Flag::String("strategy", "auto", "Selection strategy: auto, symbols, imports, coverage"),
                    Flag::String("risk-policy", "expand", "Risk policy: expand, warn, fail"),
                    Flag::String("out", "", "Output file for plan JSON"),
                    Flag::String("safety-mode", "guarded",
                                 "Safety mode: shadow (learn-only), guarded (safe fallback), strict (no fallback)"),
                    Flag::Bool("explain", "Output human-readable explanation table instead of JSON"),
                    Flag::Bool("json", "Output as JSON"),
                    Flag::String("git-range", "", "Git range BASE..HEAD to create changeset from (e.g., main..feature)"),
                    Flag::String("repo", ".", "Path to Git repository (used with --git-range)"),
                    Flag::Bool("no-fast", "Skip fast diff-only path and force full snapshot")}});
  // --plan defaults to "plan.json", so a bare "ci print" reads that path. Help shows the default
  // in quotes because the flag is a String.
  ci.Add({.use = "print",
          .short_help = "Print a selection plan for humans or CI logs",
          .long_help = kCIPrintLong,
          .run = NotAvailable,
          .flags = {Flag::String("plan", "plan.json", "Path to plan file"),
                    Flag::String("section", "summary", "Section to display: targets, impact, summary"),
                    Flag::Bool("json", "Output as JSON")}});
  // Flags with a default of "" or false show no default in help. --format shows (default "auto").
  ci.Add({.use = "detect-runtime-risk",
          .short_help = "Analyze test logs for runtime risk signals (tripwire)",
          .long_help = kDetectRiskLong,
          .run = NotAvailable,
          .flags = {Flag::String("logs", "", "Path to test output JSON (Jest, Mocha, pytest, etc.)"),
                    Flag::String("stderr", "", "Path to stderr/text log file"),
                    Flag::String("format", "auto", "Log format: auto, jest, mocha, pytest, go, text"),
                    Flag::String("plan", "", "Path to plan file (for cross-reference)"),
                    Flag::Bool("tripwire", "Tripwire mode: exit 75 if rerun needed, 0 otherwise"),
                    Flag::Bool("rerun-on-fail", "Treat any test failure as a tripwire trigger"),
                    Flag::Bool("json", "Output as JSON")}});
  // The "(required)" in the --plan usage is only text. The flag is not marked with Required(), so
  // CheckRequiredFlags does not enforce it.
  ci.Add({.use = "record-miss",
          .short_help = "Record a test selection miss for shadow mode learning",
          .long_help = kRecordMissLong,
          .run = NotAvailable,
          .flags = {Flag::String("plan", "", "Path to plan file (required)"),
                    Flag::String("evidence", "", "Path to test results JSON"),
                    Flag::String("failed", "", "Comma-separated list of failed test files"),
                    Flag::Bool("json", "Output as JSON")}});
  // MaximumNArgs(1) makes the path optional, with at most one path word.
  ci.Add({.use = "explain-dynamic-imports [path]",
          .short_help = "Analyze and explain dynamic imports in a file or directory",
          .long_help = kExplainDynamicLong,
          .args = MaximumNArgs(1),
          .run = NotAvailable,
          .flags = {Flag::Bool("json", "Output as JSON")}});
  // Required() returns a copy with required set. CheckRequiredFlags lists --from as missing unless
  // it appears on the command line: Changed tests whether the flag was given, not its value, so
  // the empty default never satisfies it.
  ci.Add({.use = "ingest-coverage",
          .short_help = "Ingest coverage reports to build file→test mappings",
          .long_help = kIngestCoverageLong,
          .run = NotAvailable,
          .flags = {Flag::String("from", "", "Path to coverage report file(s)").Required(),
                    Flag::String("format", "auto", "Coverage format: auto, nyc, coveragepy, jacoco"),
                    Flag::String("branch", "", "Branch name for tagging"),
                    Flag::String("tag", "", "Tag/identifier for this coverage run")}});
  // Three flags are marked Required. When several are absent, a single message names all of them,
  // for example: required flag(s) "type", "path" not set.
  ci.Add({.use = "ingest-contracts",
          .short_help = "Register contract schemas and their associated tests",
          .long_help = kIngestContractsLong,
          .run = NotAvailable,
          .flags = {Flag::String("type", "", "Contract type: openapi, protobuf, graphql").Required(),
                    Flag::String("path", "", "Path to schema file").Required(),
                    Flag::String("service", "", "Service/module name"),
                    Flag::String("tests", "", "Glob pattern for contract tests").Required(),
                    Flag::String("generated", "", "Glob pattern for generated files")}});
  // Dotted names such as "fallback.used" are ordinary flag names. Parse takes everything between
  // "--" and "=" as the name, and FindFlag compares whole strings. The 0 default of
  // fallback.exitCode is hidden in help.
  ci.Add({.use = "annotate-plan <plan-file>",
          .short_help = "Annotate a plan with fallback/tripwire information",
          .long_help = kAnnotatePlanLong,
          .args = ExactArgs(1),
          .run = NotAvailable,
          .flags = {Flag::Bool("fallback.used", "Whether fallback was triggered"),
                    Flag::String("fallback.reason", "", "Reason: runtime_tripwire, planner_over_threshold, panic_switch"),
                    Flag::String("fallback.trigger", "", "What triggered fallback (e.g., 'Cannot find module')"),
                    Flag::Int("fallback.exitCode", 0, "Exit code that triggered fallback")}});
  // ExactArgs(1) requires the plan path as the single positional word.
  ci.Add({.use = "validate-plan <plan-file>",
          .short_help = "Validate plan JSON schema and required fields",
          .long_help = kValidatePlanLong,
          .args = ExactArgs(1),
          .run = NotAvailable,
          .flags = {Flag::Bool("strict", "Validate optional fields as well")}});
  // Only "comment" becomes the command's name. The rest of the use string shows in its Usage line,
  // which gets " [flags]" appended because "[flags]" is absent. NoArgs makes any positional word
  // fail as an unknown command for "zov ci comment".
  ci.Add({.use = "comment --report <shadow-report.json>",
          .short_help = "Post a CI summary comment on a GitHub Pull Request",
          .args = NoArgs(),
          .run = NotAvailable,
          .flags = {Flag::String("report", "", "Path to shadow report JSON").Required(),
                    Flag::String("token", "", "GitHub API token (default: $GITHUB_TOKEN)"),
                    Flag::String("repo", "", "GitHub repo owner/name (default: $GITHUB_REPOSITORY)"),
                    Flag::Int("pr", 0, "PR number (default: auto-detect from $GITHUB_EVENT_PATH)"),
                    Flag::Bool("dry-run", "Print comment to stdout instead of posting")}});
  // NoArgs, so owner/name and the PR number must come through flags, never as positional words.
  ci.Add({.use = "authorship",
          .short_help = "Post AI authorship summary as a GitHub PR comment",
          .args = NoArgs(),
          .run = NotAvailable,
          .flags = {Flag::String("token", "", "GitHub API token (default: $GITHUB_TOKEN)"),
                    Flag::String("repo", "", "GitHub repo owner/name (default: $GITHUB_REPOSITORY)"),
                    Flag::Int("pr", 0, "PR number (default: auto-detect)"),
                    Flag::Bool("dry-run", "Print comment to stdout instead of posting")}});
  // Registration order does not affect help order, because HelpText walks children through
  // SortedChildren, which sorts them by name.
  AddServerRuns(ci);
  // Modules hang from root as a sibling of ci, so their path is "zov modules …" and not "zov ci
  // modules …".
  AddModules(root);

  // `shadow run` sits beside the shadow commands of the workspace family.
  if (Command* shadow = root.Child("shadow")) {
    // root.Child returns nullptr when no "shadow" child exists yet. In that case this subcommand
    // is silently not registered, so the family that adds "shadow" must be added to root before
    // AddCICommands runs.
    shadow->Add({.use = "run --git-range <base..head> --full <cmd> --zov <cmd>",
                .short_help = "Run selective vs full test suites and compare results",
                .long_help = kShadowRunLong,
                .args = NoArgs(),
                .run = NotAvailable,
                .flags = {Flag::String("git-range", "", "Git range BASE..HEAD").Required(),
                          Flag::String("repo", ".", "Path to Git repository"),
                          Flag::String("full", "", "Command to run full test suite").Required(),
                          Flag::String("zov", "", "Command to run selective tests (use {{tests}} for test list)").Required(),
                          Flag::Int("retries", 0, "Number of retries for flaky detection"),
                          Flag::String("out", "", "Path to write JSON report"),
                          Flag::String("summary", "", "Path to write Markdown summary"),
                          Flag::Bool("skip-full-on-fail", "Skip full run if selective fails"),
                          Flag::String("format", "auto", "Test result format: auto, junit, jest, pytest, go")}});
  }
}

}  // namespace zov::cli
