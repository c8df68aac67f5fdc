/*
 * Builds the explanatory Context for each command: a command line, the nouns it touches with a
 * meaning and a detail for this run, a description, the steps it takes and tips. Each constructor
 * fills a designated-initializer Context from its arguments, formatting counts with fmt::format
 * and concatenating names into detail strings; a few then append nouns, steps or tips depending on
 * flags or on whether lists are empty. Nothing here reads state or has side effects, so each
 * result depends only on the arguments.
 */
#include <fmt/format.h>

#include "engine/explain/explain.h"

namespace zov::engine::explain {

namespace {

// Joins items with ", " and no trailing separator, using the emptiness of out to skip the first
// one; {"added", "renamed"} gives "added, renamed" and an empty vector gives an empty string. Both
// calls below are guarded so they only pass non-empty vectors.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// Shared noun for the baseline snapshot, copied into the Nouns of ExplainStatus;
// ExplainReviewOpenFull spells out a similar entry of its own with a different third text.
const Noun kSnapLast{"@snap:last", "The most recent snapshot of your codebase", "Used as the baseline to compare against"};

}  // namespace

// dir appears twice, in the Snapshot detail and the first step, and module_count only in the
// Modules detail, so a count of 3 reads "3 modules configured to categorize changes".
Context ExplainCapture(const std::string& dir, int module_count) {
  return Context{
      .Command = "zov capture",
      .Nouns = {{"Snapshot", "A point-in-time record of every file in your codebase", "Created automatically from " + dir},
                {"Symbols", "Functions, classes, and variables in your code", "Extracted from each source file"},
                {"Modules", "Named groups of files defined in zov.modules.yaml",
                 fmt::format("{} modules configured to categorize changes", module_count)}},
      .Description = "Captures a semantic snapshot of your codebase in one step.",
      .Steps = {"Create a snapshot of all files in " + dir, "Extract symbols from every source file",
                "Build the call graph between symbols", "Match files to their modules"},
      .Tips = {"Run 'zov diff' after making changes to see what changed",
               "Use 'zov status' before capturing to review pending changes"},
  };
}

// affected_files feeds both the CallGraph detail and the first step, affected_tests only the last
// step, and strategy is quoted inside the Strategy detail, so "symbols" reads "Using 'symbols'
// strategy".
Context ExplainCIPlan(const std::string& changeset_ref, const std::string& strategy, int affected_files,
                      int affected_tests) {
  return Context{
      .Command = "zov ci plan",
      .Nouns = {{"ChangeSet", "The set of changes between two snapshots", "Analyzing: " + changeset_ref},
                {"CallGraph", "Which functions call which other functions",
                 fmt::format("Used to trace impact across {} changed files", affected_files)},
                {"Modules", "Named groups of files defined in zov.modules.yaml", "Used to map changes to build targets"},
                {"Strategy", "How aggressively tests are selected", fmt::format("Using '{}' strategy", strategy)}},
      .Description = "Computes which tests and builds need to run based on changes.",
      .Steps = {fmt::format("Load changeset and identify {} modified files", affected_files),
                "Trace the call graph to find affected symbols", "Find the test files that cover them",
                "Assess structural risks of the change", fmt::format("Select {} tests to run", affected_tests)},
      .Tips = {"Use --strategy=symbols for finer-grained test selection",
               "Use --safety-mode=shadow to compare against a full run", "Use --out plan.json to save the plan"},
  };
}

// Nouns and steps are fixed; only the tips and a third noun depend on has_baseline, and the three
// counts are read only when it is true.
Context ExplainStatus(bool has_baseline, int modified, int added, int deleted) {
  Context c{
      .Command = "zov status",
      .Nouns = {kSnapLast,
                {"Working Directory", "The files on disk as they are now", "Scanned and compared to the baseline"}},
      .Description = "Shows the current state of your working directory compared to the baseline.",
      .Steps = {"Load the baseline snapshot (@snap:last)", "Scan the working directory",
                "Compare file digests with the baseline", "Classify files as modified, added, or deleted"},
  };
  if (has_baseline) {
    // With modified 2, added 1, deleted 0 the detail reads "2 modified, 1 added, 0 deleted".
    c.Nouns.push_back({"File Changes", "Files that differ from the baseline",
                       fmt::format("{} modified, {} added, {} deleted", modified, added, deleted)});
    c.Tips = {"Run 'zov diff' to see semantic changes", "Run 'zov capture' to record a new snapshot",
              "Run 'zov review open' to start a review of your changes"};
  } else {
    // Without a baseline the tips are a single pointer to creating one, and no File Changes noun
    // is added.
    c.Tips = {"No baseline exists yet. Run 'zov capture' to create one."};
  }
  return c;
}

// Only the data-directory noun carries a detail built from dir; the other four nouns leave their
// third text empty.
Context ExplainInit(const std::string& dir) {
  return Context{
      .Command = "zov init",
      .Nouns = {{".zov/", "The directory where Zov keeps its data", "Will be created in " + dir},
                {"db.sqlite", "The graph database of snapshots, symbols, and changes", ""},
                {"objects/", "Content-addressed storage of file contents", ""},
                {"AGENTS.md", "A guide to Zov for coding agents", ""},
                {"zov.modules.yaml", "Rules that group files into modules", ""}},
      .Description = "Initializes a new Zov repository in the current directory.",
      .Steps = {"Create the .zov/ data directory", "Create the graph database (db.sqlite)",
                "Create the object directory (objects/)", "Write the AGENTS.md guide",
                "Write a default zov.modules.yaml when none exists"},
      .Tips = {"Edit zov.modules.yaml to describe your modules", "Run 'zov capture' to take your first snapshot",
               "Keep .zov/ out of git (add it to .gitignore)"},
  };
}

// remote is quoted in the Remote detail, while ref_pattern appears quoted in the Ref detail but
// bare in the first step; ref_count uses a fixed "ref(s)" wording, so no plural choice is made.
Context ExplainPush(const std::string& remote, const std::string& ref_pattern, int ref_count) {
  return Context{
      .Command = "zov push",
      .Nouns = {{"Remote", "A ZovLab server that stores shared Zov data", "Pushing to '" + remote + "'"},
                {"Ref", "A named pointer to a snapshot, change set, or review",
                 fmt::format("Pushing {} ref(s) matching '{}'", ref_count, ref_pattern)},
                {"Objects", "The file contents and graph data that refs point to", "Only missing objects are uploaded"}},
      .Description = "Uploads refs and their associated data to a remote server.",
      .Steps = {"Resolve refs matching " + ref_pattern, "Collect the objects reachable from them",
                "Upload the objects the remote is missing", "Create or update the remote refs"},
      .Tips = {"Push a review with 'zov push review/<id>'", "Run 'zov fetch' to download refs from the remote",
               "Use 'zov remote set' to change the remote"},
  };
}

// Mirrors ExplainPush for the download direction; only remote and ref_count vary the text, and
// there is no pattern argument.
Context ExplainFetch(const std::string& remote, int ref_count) {
  return Context{
      .Command = "zov fetch",
      .Nouns = {{"Remote", "A ZovLab server that stores shared Zov data", "Fetching from '" + remote + "'"},
                {"Refs", "Named pointers to snapshots, change sets, and reviews",
                 fmt::format("Downloading {} ref(s)", ref_count)},
                {"Objects", "The file contents and graph data that refs point to", "Only missing objects are downloaded"}},
      .Description = "Downloads refs and their associated data from a remote server.",
      .Steps = {"List the refs on the remote", "Download the objects of new refs", "Create or update local refs"},
      .Tips = {"Run 'zov ref list' to see the fetched refs", "Diff against a remote ref with 'zov diff <ref>'"},
  };
}

// title is embedded in the Review detail whatever auto_title is; workspace_name is read only when
// has_workspace is true.
Context ExplainReviewOpenFull(const std::string& target, const std::string& title, bool has_workspace,
                              const std::string& workspace_name, bool auto_title) {
  Context c{
      .Command = "zov review open",
      .Nouns = {{"Review", "A record of proposed changes for others to examine",
                 "Will be created with title: '" + title + "'"},
                {"ChangeSet", "The set of changes between two snapshots", "Target: " + target},
                {"@snap:last", "The most recent snapshot of your codebase", "Used as the base of the change set"},
                {"@snap:working", "A snapshot of your working directory as it is now",
                 "Used as the head of the change set"}},
      .Description = "Creates a code review for your changes.",
      .Steps = {"Create a change set from @snap:last to @snap:working", "Detect semantic changes in it",
                "Create the review record", "Set the review status to draft"},
      .Tips = {"Run 'zov review view' to see the review", "Run 'zov review approve' to approve it",
               "Push the review with 'zov push' to share it"},
  };
  // Optional nouns are appended after the four base nouns in a fixed order, Workspace before
  // Intent, so with both flags set Nouns has six entries.
  if (has_workspace) {
    c.Nouns.push_back({"Workspace", "An isolated line of work with its own change-set stack",
                       "Using workspace '" + workspace_name + "' - changeset added to stack"});
  }
  if (auto_title) {
    c.Nouns.push_back({"Intent", "A one-sentence summary of what a change does",
                       "Title generated from detected changes (use -m to override)"});
  }
  // Appended after the four base steps, so the workspace step is last whenever it is present.
  if (has_workspace) c.Steps.push_back("Add changeset to workspace's changeset stack");
  return c;
}

// base_ref and head_ref are each used in a noun detail and a step; file_count only in the third
// step.
Context ExplainDiffFull(const std::string& base_ref, const std::string& head_ref, int file_count,
                        const std::vector<std::string>& change_types, const std::vector<std::string>& modules) {
  Context c{
      .Command = "zov diff",
      .Nouns = {{"Base Snapshot", "The earlier point in time being compared", "Using " + base_ref + " as baseline"},
                {"Head", "The later point in time being compared", "Comparing to " + head_ref},
                {"Semantic Diff", "Changes described as code units rather than lines", "Shows what changed in meaning"}},
      .Description = "Shows semantic differences between two points in time.",
      .Steps = {"Load base snapshot: " + base_ref, "Load head: " + head_ref,
                fmt::format("Compare {} file(s) for content changes", file_count), "Parse the changed files",
                "Classify the changes by category"},
      .Tips = {"Use --patch (-p) to see line changes", "Use --json for machine-readable output",
               "Use --name-only to list only the changed files"},
  };
  // Empty lists add no noun, so Nouns grows from three to at most five; with change_types
  // {"added", "renamed"} the detail reads "Detected: added, renamed".
  if (!change_types.empty()) {
    c.Nouns.push_back({"Change Types", "Categories of semantic change", "Detected: " + Join(change_types)});
  }
  if (!modules.empty()) c.Nouns.push_back({"Modules", "Named groups of files", "Affected: " + Join(modules)});
  return c;
}

}  // namespace zov::engine::explain
