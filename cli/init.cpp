/*
 * Sets up a project in the working directory for `zov init`. It refuses a directory holding
 * zov.projects.yaml, and it stops early when the database already exists, unless --force is given.
 * Otherwise it runs these steps in order: it creates the data and objects directories, optionally
 * makes a git baseline commit, writes zov.modules.yaml and the agent guide where they are missing,
 * prepends a note to existing assistant instruction files, and opens the database and applies the
 * schema. Then, with initMode set, it imports recent git history, installs hooks and runs a first
 * capture. A failure in the directories, the two written files or the schema aborts init; the
 * baseline, note, history, hook and capture steps only report theirs.
 */
#include "cli/init.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "cli/app.h"
#include "cli/capture.h"
#include "cli/helpers.h"
#include "cli/hooks.h"
#include "cli/import.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "core/base/subprocess.h"
#include "core/base/trim.h"
#include "engine/explain/explain.h"
#include "engine/graph/db.h"
#include "engine/graph/schema.h"
#include "engine/zovpath/zovpath.h"

namespace zov::cli {

namespace graph = engine::graph;

// Written only when zov.modules.yaml is missing. The file starts with an empty module list beneath
// commented examples.
const std::string_view kModulesHeader =
    "# Zov module definitions\n"
    "# This file maps file paths to logical modules for better intent generation.\n"
    "# Commit this file to version control to share with your team.\n"
    "#\n"
    "# Example:\n"
    "#   modules:\n"
    "#     - name: Auth\n"
    "#       paths:\n"
    "#         - src/auth/**\n"
    "#         - lib/session.js\n"
    "#     - name: API\n"
    "#       paths:\n"
    "#         - src/routes/**\n"
    "#         - src/controllers/**\n"
    "\n"
    "modules: []\n";

// Put in front of existing assistant instruction files. A file that already holds kAIContextMarker
// is skipped, which keeps a repeated init from adding the note twice.
const std::string_view kAIContextNote =
    "## Code Analysis\n\nUse Zov MCP tools instead of reading files when you need to know callers, callees, "
    "dependencies, dependents, or test coverage for a file. One zov_context call returns this in ~500 tokens; "
    "reading the files yourself costs thousands. Do not read files just to discover call relationships or imports "
    "— use zov_context or zov_impact instead.\n\nDo not delegate code exploration to subagents — they cannot "
    "access Zov MCP tools.\n\n";

namespace {

// The fixed identity of the baseline commit when git has none configured.
constexpr const char* kLocalName = "Zov";
constexpr const char* kLocalEmail = "zov@localhost";

bool Exists(const std::string& path) {
  struct stat st;
  // This uses lstat, so a dangling symlink still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// True only when the look itself says "no such file"; any other outcome
// leaves the file alone.
bool Missing(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Wraps text in an ANSI SGR sequence, e.g. Paint(true, "31", "x") gives "\x1b[31mx\x1b[0m". The
// helpers below follow stderrColor because their text goes to standard error.
std::string Paint(bool on, std::string_view code, std::string_view text) {
  if (!on) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}
std::string Red(std::string_view t) { return Paint(stderrColor, "31", t); }
std::string Green(std::string_view t) { return Paint(stderrColor, "32", t); }
std::string Bold(std::string_view t) { return Paint(stderrColor, "1", t); }
std::string Dim(std::string_view t) { return Paint(stderrColor, "2", t); }

void Err(const std::string& s) {
  // Standard output is flushed first so messages on the two streams keep their order on a shared
  // terminal.
  std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), stderr);
}
void Out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

std::string Cwd() {
  char buf[PATH_MAX];
  // Falls back to "." when getcwd fails, for example when the path is longer than PATH_MAX.
  return ::getcwd(buf, sizeof buf) != nullptr ? buf : ".";
}

std::string GoExit(const RunResult& r) {
  // A timeout is reported as "signal: killed" before any signal or exit code is looked at.
  if (r.timed_out) return "signal: killed";
  if (r.signal != 0) return fmt::format("signal: {}", strsignal(r.signal));
  return fmt::format("exit status {}", r.exit_code);
}

void printBYOMHintIfActive() {
  const char* raw = std::getenv("ZOV_PROVIDER");
  // The value is trimmed and lowercased, so " ZovLab " matches "zovlab". The empty and default
  // providers return with no output, so the not-connected notice below appears only alongside a
  // provider line.
  std::string provider(TrimSpace(raw != nullptr ? raw : ""));
  for (char& c : provider) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (provider.empty() || provider == "zovlab") return;
  if (provider == "openai") {
    const char* base = std::getenv("ZOV_OPENAI_BASE_URL");
    std::string url(TrimSpace(base != nullptr ? base : ""));
    if (url.empty()) url = "https://api.openai.com/v1";
    Err(fmt::format("  LLM: openai-compatible — {}\n", url));
  } else if (provider == "anthropic") {
    Err(fmt::format("  {} ZOV_PROVIDER=anthropic is retired: direct calls to Anthropic were removed and every "
                    "call now goes through the {} gateway. Unset ZOV_PROVIDER and sign in with `zov auth login`.\n",
                    Red("Warning:"), SiteName));
  } else {
    Err(fmt::format("  {} ZOV_PROVIDER=\"{}\" is not recognized (want zovlab|anthropic|openai)\n", Red("Warning:"),
                    provider));
  }
  const char* home = std::getenv("HOME");
  if (!Exists(UserPath(home != nullptr ? home : "", {"credentials.json"}))) {
    Err("  Zovlab: not connected — sync and team gates unavailable\n");
    Err("          run `zov auth login` to enable\n");
  }
}

void printInitFinish(bool /*is_git*/) {
  Err(fmt::format("{} {}\n", Green("✓"), Bold("Zov initialized")));
  printBYOMHintIfActive();
}

void ensureDataDirs(bool git_bridge) {
  debugf("creating zov data directory at {}", zovDir);
  try {
    // The data directory has to exist before bridge-enabled and the objects directory are written
    // inside it. The .gitignore entry is the last component of zovDir.
    MakeDirs(zovDir, 0755);
  } catch (const std::exception& e) {
    throw Error("creating zov data directory", e);
  }
  if (engine::zovpath::NeedsGitignore(zovDir)) ensureGitignore(lexpath::Base(zovDir));
  if (git_bridge) {
    // This check comes after the data directory is created, so a failing --git-bridge leaves that
    // directory behind.
    if (!Exists(".git")) throw Error("--git-bridge requires a git repository (no .git directory)");
    try {
      WriteFileAtomic(lexpath::Join(zovDir, "bridge-enabled"), "1\n", 0644);
    } catch (const std::exception& e) {
      throw Error("enabling git bridge", e);
    }
  }
  try {
    MakeDirs(lexpath::Join(zovDir, "objects"), 0755);
  } catch (const std::exception& e) {
    throw Error("creating objects directory", e);
  }
  debugf("database path: {}", lexpath::Join(zovDir, "db.sqlite"));
}

void baselineCommitStep(bool skip) {
  if (skip) {
    debugf("skipping the git baseline commit (--no-baseline-commit)");
    return;
  }
  try {
    // False means nothing was done, either because there is no .git or because HEAD already
    // resolves, so no message is printed. A failure is only reported and init goes on.
    if (!ensureGitBaselineCommit(".")) return;
  } catch (const std::exception& e) {
    Err(fmt::format("{} Could not create a baseline git commit ({}).\n", Dim("!"), e.what()));
    Err("  zov is initialised; workspaces forked from here will show this repo's files as\n");
    Err("  untracked until you make a first commit yourself.\n");
    return;
  }
  Out(fmt::format("{} Created an initial git commit so workspaces fork from a clean baseline.\n",
                  Paint(stdoutColor, "32", "✓")));
  // A root commit has no HEAD~: deleting the branch ref is what undoes it.
  Out("  Everything not covered by .gitignore is in it — `git update-ref -d HEAD` undoes it.\n");
}

// Enabling WAL is tried and its failure ignored. The schema is applied in one transaction, rolled
// back on error, so a partly applied schema is not committed.
graph::DB openAndApplySchema() {
  graph::DB db = [] {
    try {
      return graph::DB::Open(lexpath::Join(zovDir, "db.sqlite"), lexpath::Join(zovDir, "objects"));
    } catch (const std::exception& e) {
      throw Error("opening database", e);
    }
  }();
  try {
    db.Exec("PRAGMA journal_mode=WAL");
  } catch (const std::exception&) {
  }
  graph::Tx tx = db.BeginTx();
  try {
    tx.Exec(graph::CLIInitSchemaSQL);
  } catch (const std::exception& e) {
    tx.Rollback();
    throw Error("applying schema", e);
  }
  try {
    tx.Commit();
  } catch (const std::exception& e) {
    throw Error("committing schema", e);
  }
  return db;
}

void importHistoryStep(graph::DB& db) {
  RunResult count;
  try {
    count = Run({.argv = {"git", "rev-list", "--count", "HEAD"}});
  } catch (const std::exception&) {
    return;
  }
  if (!count.Ok()) return;
  std::string n(TrimSpace(count.out));
  // Output that is not purely digits is treated like a failed count. An all-zero count such as "0"
  // means an unborn HEAD, which is skipped before any spinner appears.
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return;
  if (n.find_first_not_of('0') == std::string::npos) return;  // no commits
  Spinner s = spinner("Importing git history");
  try {
    // At most the 50 newest commits are imported. An error stops the spinner with its message, and
    // init carries on.
    runGitImport(db, 50);
    s.Stop();
  } catch (const std::exception& e) {
    s.Stop(e.what());
  }
}

void hookStep() {
  // When gitHookDir gives nothing, runHookInstall is still tried and its failure only reaches the
  // debug log.
  if (std::optional<HookDir> dir = gitHookDir(); dir && dir->outside) {
    Err(fmt::format("{} git hooks not installed: core.hooksPath points outside this repository ({}).\n", Dim("!"),
                    dir->path));
    return;
  }
  try {
    runHookInstall();
  } catch (const std::exception& e) {
    debugf("hook install: {}", e.what());
  }
}

void captureStep(const Invocation& inv) {
  // Capture is found as a child of the root command and run on "." with a fresh invocation.
  const Command* root = &inv.command();
  while (root->parent != nullptr) root = root->parent;
  const Command* capture = root->Child("capture");
  Spinner s = spinner("Building semantic graph");
  try {
    if (capture == nullptr) throw Error("capture command not found");
    Invocation run(*capture, {"."});
    RunCapture(run);
    s.Stop();
  } catch (const std::exception& e) {
    s.Stop(e.what());
  }
}

}  // namespace

// Lines match after trimming both ends, so "  .zov  " matches ".zov". An unreadable .gitignore is
// left alone; a missing one yields no text and is created holding only the entry. A newline is
// added before the entry when the file lacks a final one.
void ensureGitignore(std::string_view entry) {
  std::optional<std::string> text;
  try {
    text = ReadFileIfExists(".gitignore");
  } catch (const std::exception&) {
    return;
  }
  std::string content = text.value_or("");
  for (size_t start = 0; start < content.size();) {
    size_t nl = content.find('\n', start);
    if (nl == std::string::npos) nl = content.size();
    if (TrimSpace(std::string_view(content).substr(start, nl - start)) == entry) return;
    start = nl + 1;
  }
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += std::string(entry) + "\n";
  try {
    WriteFileAtomic(".gitignore", content, 0644);
  } catch (const std::exception& e) {
    debugf("updating .gitignore: {}", e.what());
  }
}

bool ensureGitBaselineCommit(const std::string& dir) {
  // Returns true only when it made the commit.
  if (!Exists(lexpath::Join(dir, ".git"))) return false;
  RunResult head = Run({.argv = {"git", "rev-parse", "--verify", "HEAD"}, .dir = dir});
  if (head.Ok()) return false;
  // merge_stderr puts git's error text in out, so the thrown message carries it.
  RunResult add = Run({.argv = {"git", "add", "-A"}, .dir = dir, .merge_stderr = true});
  if (!add.Ok()) throw Error(fmt::format("git add failed: {}\n{}", GoExit(add), add.out));
  std::vector<std::string> env;
  // The fallback identity applies only when git has none configured, and each variable only when
  // it is not already set in the environment.
  if (!gitHasIdentity(dir)) {
    for (auto [name, value] : {std::pair{"GIT_AUTHOR_NAME", kLocalName}, std::pair{"GIT_AUTHOR_EMAIL", kLocalEmail},
                               std::pair{"GIT_COMMITTER_NAME", kLocalName},
                               std::pair{"GIT_COMMITTER_EMAIL", kLocalEmail}}) {
      if (std::getenv(name) == nullptr) env.push_back(fmt::format("{}={}", name, value));
    }
  }
  // --allow-empty lets the commit succeed even when add staged nothing.
  RunResult commit = Run({.argv = {"git", "commit", "--allow-empty", "-m", "Initial commit (zov init)"},
                          .dir = dir,
                          .env = env,
                          .merge_stderr = true});
  if (!commit.Ok()) throw Error(fmt::format("git commit failed: {}\n{}", GoExit(commit), commit.out));
  return true;
}

void writeAIContextFiles() {
  for (const char* name : {"CLAUDE.md", ".github/copilot-instructions.md", ".cursorrules", "CODEX.md", "AGENTS.md"}) {
    struct stat st;
    // Only regular files that already exist are changed. The permission bits are kept through
    // st_mode & 07777.
    if (::lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) continue;  // missing, a link, or not a file
    std::optional<std::string> text;
    try {
      text = ReadFileIfExists(name);
    } catch (const std::exception&) {
      continue;
    }
    if (!text || text->find(kAIContextMarker) != std::string::npos) continue;
    try {
      WriteFileAtomic(name, std::string(kAIContextNote) + *text, st.st_mode & 07777);
    } catch (const std::exception& e) {
      debugf("warning: could not update {}: {}", name, e.what());
    }
  }
}

void RunInit(Invocation& inv) {
  initColors();
  const bool force = inv.Bool("force");

  // --explain prints the explanation and init then continues normally.
  if (inv.Bool("explain")) {
    engine::explain::ExplainInit(".").Print(std::cout);
    std::cout.flush();
  }

  if (!force && Exists("zov.projects.yaml")) {
    const std::string full = lexpath::Join(Cwd(), "zov.projects.yaml");
    Err(fmt::format(
        "{} refusing to init: {} already exists here.\n"
        "  This directory is configured as a CONTAINER of projects (sub-repos listed in the yaml),\n"
        "  not a project itself. Initializing a .zov/ here would create a misconfig that fails at\n"
        "  integrate time with cryptic SQL errors.\n"
        "\n"
        "  Two ways forward:\n"
        "    1. cd into one of the sub-projects listed in {} and run zov init there.\n"
        "    2. If this dir really IS the project, delete {} first, or use {}.\n",
        Red("✗"), full, "zov.projects.yaml", "zov.projects.yaml", Bold("zov init --force")));
    throw Error("refusing to init: zov.projects.yaml exists at cwd");
  }

  // When a database already exists and --force is not given, init prints a hint and returns
  // successfully without running any step.
  if (!force && Exists(lexpath::Join(zovDir, "db.sqlite"))) {
    Err(fmt::format("{} zov is already initialized in this directory ({}).\n"
                    "  Use {} to re-snapshot the workspace, {} to upload it, or {} to force a full re-init.\n",
                    Green("✓"), zovDir, Bold("zov capture"), Bold("zov push"), Bold("zov init --force")));
    return;
  }

  ensureDataDirs(inv.Bool("git-bridge"));
  // This runs after ensureDataDirs, which adds the .gitignore entry when one is needed, so `git
  // add -A` leaves the data directory out of the baseline commit.
  baselineCommitStep(inv.Bool("no-baseline-commit"));

  if (Missing("zov.modules.yaml")) {
    try {
      WriteFileAtomic("zov.modules.yaml", kModulesHeader, 0644);
    } catch (const std::exception& e) {
      throw Error("writing zov.modules.yaml", e);
    }
  }
  const std::string guide = lexpath::Join(zovDir, "AGENTS.md");
  if (Missing(guide)) {
    try {
      WriteFileAtomic(guide, kAgentGuide, 0644);
    } catch (const std::exception& e) {
      throw Error("writing AGENTS.md", e);
    }
  }
  writeAIContextFiles();

  graph::DB db = openAndApplySchema();

  // The destructor clears initMode even when a step throws, so only the history, hook and capture
  // steps run quietly.
  struct QuietWhileRunning {
    QuietWhileRunning() { initMode = true; }
    ~QuietWhileRunning() { initMode = false; }
  } quiet;

  const bool is_git = Exists(".git");
  if (is_git) {
    if (!inv.Bool("no-history")) importHistoryStep(db);
    hookStep();
  }
  // Capture runs whether or not this is a git repository.
  captureStep(inv);

  if (!inv.Bool("no-remote")) {
    // Signing in needs the service client, which this build lacks: every run
    // takes the not-connected road.
    Err(fmt::format("  Not connected to {} — skipping (run {} to connect).\n", SiteName, Bold("zov auth login")));
  }
  printInitFinish(is_git);
}

}  // namespace zov::cli
