// Analysis, graph query and authorship commands: analyze, query, test,
// blame, stats, checkpoint.
#include "cli/app.h"
#include "cli/families.h"
#include "cli/analyze.h"
#include "cli/query.h"

namespace zov::cli {

namespace {

// The staleness switches shared by the graph queries and blame.
std::vector<Flag> StalenessFlags() {
  // Each call returns new Flag objects, so every command that appends them gets its own list.
  return {Flag::Bool("strict", "Exit 75 when the answer is stale-suspect (graph drift intersects this query)"),
          Flag::Bool("quiet", "Suppress the staleness annotation line").Short('q')};
}

// Takes flags by value and appends more, so a command's own flags come before the shared ones.
std::vector<Flag> With(std::vector<Flag> flags, const std::vector<Flag>& more) {
  flags.insert(flags.end(), more.begin(), more.end());
  return flags;
}

// The three edge kinds named here are the IMPORTS, CALLS and TESTS kinds that the query commands
// read back from the graph.
const char* const kAnalyzeCallsLong =
    "Analyzes JavaScript and TypeScript files to build a call graph.\n"
    "\n"
    "Creates three kinds of relationships:\n"
    "  File --IMPORTS--> File   (import dependencies)\n"
    "  File --CALLS--> File     (function call relationships)\n"
    "  File --TESTS--> File     (test file to source file mapping)\n"
    "\n"
    "This enables:\n"
    "  - Finding all callers of a function\n"
    "  - Determining which tests cover a file\n"
    "  - Running only the tests affected by a change\n"
    "\n"
    "Examples:\n"
    "  zov analyze calls @snap:last\n"
    "  zov analyze calls abc123def456";

// The text calls deps an alias, and below it is registered with the same runner, RunAnalyzeCalls.
const char* const kAnalyzeDepsLong =
    "Analyzes JavaScript and TypeScript files to build the import dependency graph.\n"
    "\n"
    "This is an alias for 'zov analyze calls' and creates the same three relationships:\n"
    "  File --IMPORTS--> File, File --CALLS--> File, File --TESTS--> File\n"
    "\n"
    "Use this to enable selective CI testing based on which files changed.\n"
    "\n"
    "Examples:\n"
    "  zov analyze deps @snap:last";

// The four flags on checkpoint (agent, model, file, lines) are the overrides the last sentence of
// this text mentions.
const char* const kCheckpointLong =
    "Record a line-level authorship checkpoint for an edit made through an AI coding\n"
    "assistant's tool runner (Claude Code Edit/Write/MultiEdit, Cursor compose and the\n"
    "like), so that only the edits the agent actually made are attributed to it and\n"
    "human keystrokes stay human.\n"
    "\n"
    "Normally invoked from a Claude Code PostToolUse hook (~/.claude/settings.local.json):\n"
    "\n"
    "  \"hooks\": {\n"
    "    \"PostToolUse\": [\n"
    "      {\n"
    "        \"matcher\": \"Edit|Write|MultiEdit\",\n"
    "        \"hooks\": [{\"type\": \"command\", \"command\": \"zov checkpoint --agent claude-code\"}]\n"
    "      }\n"
    "    ]\n"
    "  }\n"
    "\n"
    "The hook pipes JSON with the tool name, its input (file path, old and new strings)\n"
    "and its response to stdin. The command computes the changed line range in the\n"
    "edited file and writes a checkpoint that the next capture consolidates.\n"
    "\n"
    "Flags override what can be inferred from stdin, for manual use or other AI clients.";

}  // namespace

// Attaches the analyze, query and test groups and the top-level blame, stats and checkpoint
// commands. Add returns a reference to the new child, which is used to hang subcommands under it.
void AddQueryCommands(Command& root) {
  // analyze sets no run, only subcommands, so it acts as a grouping node.
  Command& analyze = root.Add({.use = "analyze", .short_help = "Analysis commands", .group = "advanced"});
  // The snapshot argument gets snapshot completion. Exactly one argument is accepted.
  analyze.Add({.use = "symbols <snapshot-id>",
               .short_help = "Extract symbols from a snapshot",
               .args = ExactArgs(1),
               .run = RunAnalyzeSymbols,
               .completion = ArgCompletion::Snapshots});
  analyze.Add({.use = "calls <snapshot-id>",
               .short_help = "Extract function calls and imports from a snapshot (JS/TS)",
               .long_help = kAnalyzeCallsLong,
               .args = ExactArgs(1),
               .run = RunAnalyzeCalls,
               .completion = ArgCompletion::Snapshots});
  // deps shares the runner with calls but, unlike calls, sets no completion for its argument.
  analyze.Add({.use = "deps <snapshot-id>",
               .short_help = "Build the import/dependency graph for a snapshot (alias for 'calls')",
               .long_help = kAnalyzeDepsLong,
               .args = ExactArgs(1),
               .run = RunAnalyzeCalls});

  Command& query = root.Add(
      {.use = "query",
       .short_help = "Query the semantic graph",
       .long_help = "Query commands let you inspect the semantic graph from the terminal.\n"
                    "\n"
                    "These are the same queries the agent tools offer (zov_callers, zov_dependents,\n"
                    "zov_impact and the others), from the command line.",
       .group = "query"});
  // --file defaults to empty, which RunQueryCallers treats as no narrowing. The symbol may be
  // dotted, but only its last segment is searched.
  query.Add({.use = "callers <symbol> [--file <path>]",
             .short_help = "Find all callers of a symbol",
             .long_help = "Find all files and locations that call a given symbol.\n\nExamples:\n"
                          "  zov query callers getUser\n  zov query callers handleRequest --file api/v1/users.ts",
             .args = ExactArgs(1),
             .run = RunQueryCallers,
             .flags = With({Flag::String("file", "", "File where the symbol is defined (narrows search)")},
                           StalenessFlags())});
  // dependents has no flags of its own, only the shared staleness switches.
  query.Add({.use = "dependents <file>",
             .short_help = "Find all files that import a given file",
             .long_help = "Find all files that depend on (import from) the given file.\n\nExamples:\n"
                          "  zov query dependents shared/types/user.ts\n"
                          "  zov query dependents services/userService.ts",
             .args = ExactArgs(1),
             .run = RunQueryDependents,
             .flags = StalenessFlags()});
  // --depth is an Int flag with default 3 and is read back with inv.Int("depth") to bound the
  // breadth-first walk.
  query.Add({.use = "impact <file> [--depth <n>]",
             .short_help = "Show transitive downstream impact of changing a file",
             .long_help = "Walks the import and call graph to find all files transitively affected\n"
                          "by changes to the given file. Separates source files from test files.\n\nExamples:\n"
                          "  zov query impact shared/types/user.ts\n"
                          "  zov query impact services/userService.ts --depth 5",
             .args = ExactArgs(1),
             .run = RunQueryImpact,
             .flags = With({Flag::Int("depth", 3, "Maximum graph traversal depth")}, StalenessFlags())});

  Command& test = root.Add({.use = "test", .short_help = "Test-related commands", .group = "ci"});
  // ExactArgs(2) guarantees the base at Args()[0] and the head at Args()[1], which RunTestAffected
  // resolves in that order.
  test.Add({.use = "affected <base-snap> <head-snap>",
            .short_help = "List test files affected by changes between two snapshots",
            .long_help = "Analyzes the call graph to find test files that should be run based on changes.\n"
                         "Compares two snapshots and identifies which test files are affected by the changes.\n"
                         "This command requires running 'zov analyze calls' first to build the call graph.\n"
                         "\nExamples:\n  zov test affected @snap:prev @snap:last\n"
                         "  zov test affected abc123def456 789abc012def",
            .args = ExactArgs(2),
            .run = RunTestAffected,
            .flags = StalenessFlags()});

  // blame combines its own summary and json flags with the staleness switches the graph queries
  // use.
  root.Add({.use = "blame <file>",
            .short_help = "Show AI vs human authorship per line",
            .long_help = "Shows line-by-line attribution for a file, indicating whether each\n"
                         "section was written by an AI agent or a human, and which agent/model if AI.\n"
                         "\nExamples:\n"
                         "  zov blame src/auth.ts            # Line ranges with attribution\n"
                         "  zov blame src/auth.ts --summary  # Just percentages\n"
                         "  zov blame src/auth.ts --json     # Machine-readable output",
            .group = "query",
            .args = ExactArgs(1),
            .run = NotAvailable,
            .flags = With({Flag::Bool("summary", "Show summary percentages only"), Flag::Bool("json", "Output as JSON")},
                          StalenessFlags())});
  // stats sets no args rule and takes only json, not the staleness switches.
  root.Add({.use = "stats",
            .short_help = "Show AI vs human authorship statistics",
            .long_help = "Shows project-wide statistics on AI vs human code authorship.\n"
                         "\nExamples:\n"
                         "  zov stats          # Overall percentages\n"
                         "  zov stats --json   # Machine-readable output",
            .group = "query",
            .run = NotAvailable,
            .flags = {Flag::Bool("json", "Output as JSON")}});
  // All four flags default to empty strings. The help text says an empty value is inferred from
  // stdin or the session.
  root.Add({.use = "checkpoint",
            .short_help = "Record an AI edit event (called from Claude Code PostToolUse hook)",
            .long_help = kCheckpointLong,
            .run = NotAvailable,
            .flags = {Flag::String("agent", "", "Agent name (default: read from stdin or session file)"),
                      Flag::String("model", "", "Model name (optional)"),
                      Flag::String("file", "", "Edited file (default: read from stdin tool input)"),
                      Flag::String("lines", "", "Line range 'start-end' (default: computed from stdin tool input)")}});
}

}  // namespace zov::cli
