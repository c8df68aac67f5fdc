// Runs the built zov program as a subprocess in a temporary directory and
// checks its output streams and exit status.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/zov/zovtest.h"
#include "core/base/subprocess.h"

namespace {

using namespace zovtest;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// One command line to run: args follow the program path, env entries are appended after BaseEnv so
// a case's entry overrides the base one, and each string list is checked by substring presence or
// absence in the named stream, so order is only checked inside a single expected string.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  int exit_code;
  std::vector<std::string> out_has;
  std::vector<std::string> out_lacks;
  std::vector<std::string> err_has;
  std::vector<std::string> err_lacks;
};

// Pre-run steps show only through this prefix on stderr, so its presence or absence tells whether
// they ran.
const std::string kDebug = "[zov debug]";

// Cases run in order against one shared TempDir; a case that expects exit 1 with no stream checks
// still passes if only the code matches.
std::vector<Case> Cases() {
  return {
      {"no arguments print the root help", {}, {}, 0,
       {"Zov is a local CLI that creates semantic snapshots", "Getting Started:", "Additional Commands:",
        "  -v, --verbose", "      --version"},
       {"  list "}, {}, {"Error"}},
      {"version flag", {"--version"}, {}, 0, {"zov version 0.35.76\n"}, {"+"}, {}, {}},
      {"group without subcommand prints its help", {"ws"}, {}, 0,
       {"Workspaces are lightweight", "Available Commands:", "  checkout", "Global Flags:"}, {}, {}, {"Error"}},
      {"argument rule violated", {"merge", "a", "b"}, {}, 1, {}, {"Usage:"},
       {"Error: accepts 3 arg(s), received 2\naccepts 3 arg(s), received 2\n"}, {"Usage:"}},
      {"completion shell outside the list", {"completion", "tcsh"}, {}, 1, {}, {},
       {"Error: invalid argument \"tcsh\" for \"zov completion\""}, {"Usage:"}},
      {"completion shell in the list passes the rule", {"completion", "zsh"}, {}, 1, {}, {},
       {"not available in this build"}, {"invalid argument"}},
      {"hidden subcommand is not listed", {"log", "--help"}, {}, 0, {"Show chronological log", "Usage:"},
       {"ingest"}, {}, {}},
      {"code shows its help with flag parsing off", {"code", "-h"}, {}, 0,
       {"Launch the interactive zov coding experience", "Usage:\n  zov code"}, {}, {}, {}},
      {"do shows its help with flag parsing off", {"do", "--help"}, {}, 0, {"Hand a plain-language goal"}, {}, {},
       {}},
      {"code passes unknown flags through", {"code", "--no-such-flag"}, {}, 1, {}, {}, {"'zov code'"},
       {"unknown flag"}},
      {"unknown command", {"bogus"}, {}, 1, {}, {},
       {"Error: unknown command \"bogus\" for \"zov\"", "Run 'zov --help' for usage."}, {}},
      {"mistyped command gets a suggestion", {"captur"}, {}, 1, {}, {}, {"Did you mean this?\n\tcapture"}, {}},
      {"unknown subcommand of a group", {"ws", "nope"}, {}, 1, {}, {}, {"unknown command \"nope\" for \"zov ws\""},
       {}},
      {"unknown flag", {"status", "--bogus"}, {}, 1, {}, {}, {"Error: unknown flag: --bogus\n"}, {}},
      {"flag missing its value", {"log", "--author"}, {}, 1, {}, {}, {"flag needs an argument: --author"}, {}},
      {"bad integer value", {"log", "-n", "many"}, {}, 1, {}, {}, {"invalid argument \"many\" for \"-n, --limit\""},
       {}},
      {"deprecated group prints the notice then its help", {"list"}, {}, 0, {"Available Commands:", "snapshots"},
       {}, {"Command \"list\" is deprecated, use 'zov snapshot list' or 'zov changeset list' instead"}, {}},
      {"subcommand of a deprecated group has no notice", {"list", "snapshots"}, {}, 1, {}, {}, {},
       {"deprecated"}},
      {"help command", {"help", "ws"}, {}, 0, {"Workspaces are lightweight"}, {}, {}, {}},
      {"help for an unknown topic", {"help", "nope"}, {}, 1, {}, {}, {"unknown help topic"}, {}},
      {"hidden command with silenced errors prints the message once", {"log", "ingest"}, {}, 1, {}, {},
       {"'zov log ingest' is not available in this build\n"}, {"Error:"}},
      {"required flag", {"bench"}, {}, 1, {}, {}, {"required flag(s) \"task\" not set"}, {}},
      {"handler error printed twice", {"ship"}, {}, 1, {}, {"Usage:"},
       {"Error: 'zov ship' is not available in this build\n'zov ship' is not available in this build\n"}, {}},

      // Pre-run steps (seen through the debug line) run only for a handler.
      {"no pre-run for --help", {"--help"}, {"ZOV_VERBOSE=1"}, 0, {}, {}, {}, {kDebug}},
      {"no pre-run for --version", {"--version"}, {"ZOV_VERBOSE=1"}, 0, {}, {}, {}, {kDebug}},
      {"no pre-run for group help", {"ws"}, {"ZOV_VERBOSE=1"}, 0, {}, {}, {}, {kDebug}},
      {"no pre-run for an argument-count error", {"merge", "a", "b"}, {"ZOV_VERBOSE=1"}, 1, {}, {}, {}, {kDebug}},
      {"pre-run for a handler", {"merge", "a", "b", "c"}, {"ZOV_VERBOSE=1"}, 1, {}, {}, {kDebug + " "}, {}},
      {"ZOV_VERBOSE true", {"ship"}, {"ZOV_VERBOSE=true"}, 1, {}, {}, {kDebug}, {}},
      {"ZOV_VERBOSE TRUE is off", {"ship"}, {"ZOV_VERBOSE=TRUE"}, 1, {}, {}, {}, {kDebug}},
      {"ZOV_VERBOSE yes is off", {"ship"}, {"ZOV_VERBOSE=yes"}, 1, {}, {}, {}, {kDebug}},
      {"verbose flag", {"ship", "-v"}, {}, 1, {}, {}, {kDebug}, {}},
  };
}

// SCOPED_TRACE tags every failure with the case name, and an exit-code mismatch prints both
// streams so the cause shows in the log.
TEST(ZovProgram, CommandLines) {
  TempDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    zov::RunResult r = Zov(dir, c.args, c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const auto& s : c.out_has) EXPECT_THAT(r.out, HasSubstr(s));
    for (const auto& s : c.out_lacks) EXPECT_THAT(r.out, Not(HasSubstr(s)));
    for (const auto& s : c.err_has) EXPECT_THAT(r.err, HasSubstr(s));
    for (const auto& s : c.err_lacks) EXPECT_THAT(r.err, Not(HasSubstr(s)));
  }
}

// Section titles must appear in this fixed order, and command names must be strictly ascending
// inside each section.
TEST(ZovProgram, RootHelpListsGroupsInOrderAndNamesSorted) {
  TempDir dir;
  zov::RunResult r = Zov(dir, {});
  ASSERT_EQ(r.exit_code, 0);
  const std::vector<std::string> titles = {"Getting Started:", "Diff & Review:", "Query:", "CI & Testing:",
                                           "Remote & Sync:",   "Advanced:",      "Additional Commands:"};
  // Starts at 0 so the first title must sit past the start of the output, which the description
  // text ahead of it ensures.
  size_t last = 0;
  for (const auto& t : titles) {
    // Wrapping the title in line feeds matches it only as a whole line, not as text inside a
    // description.
    size_t at = r.out.find("\n" + t + "\n");
    ASSERT_NE(at, std::string::npos) << t;
    // Strictly greater: each title must come after the previous one, e.g. "Query:" found before
    // "Diff & Review:" fails here.
    EXPECT_GT(at, last) << t;
    last = at;
  }
  // Within each section the names are sorted.
  std::istringstream lines(r.out);
  std::string line, prev;
  bool in_section = false;
  while (std::getline(lines, line)) {
    // Resetting prev lets each section's sort check start fresh, since an empty string sorts
    // before any name.
    if (line.empty()) {
      in_section = false;
      prev.clear();
      continue;
    }
    if (line.back() == ':') {
      // Usage and Flags headers are excluded so flag lines such as "  -v, --verbose" are not taken
      // for command names.
      in_section = line != "Usage:" && line != "Flags:";
      continue;
    }
    if (!in_section || line.rfind("  ", 0) != 0) continue;
    // Takes the text from column 2 to the next space, e.g. "  capture   Take..." gives "capture";
    // with no further space, find returns npos and substr clamps to the line's end.
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    // EXPECT_LT also rejects a name listed twice in one section.
    EXPECT_LT(prev, name) << line;
    prev = name;
  }
  // capture must be the first entry right under "Getting Started:".
  EXPECT_THAT(r.out, HasSubstr("Getting Started:\n  capture "));
  EXPECT_THAT(r.out, HasSubstr("\n  help "));
}

// A .zov.yaml marker naming a remote, org and repo, with no local data directory, makes zov print
// a re-link warning on stderr before anything else.
TEST(ZovProgram, RegistrationWarning) {
  const std::string marker = "remote: https://zov.example\norg: acme\nrepo: widgets\n";
  const std::string warning =
      "zov: this clone of acme/widgets is registered on https://zov.example but has no local zov state (fresh "
      "clone?)\n     run zov init to re-link it (restores hooks and resumes syncing)\n";
  {
    TempDir dir;
    dir.Write(".zov.yaml", marker);
    // rfind with position 0 returns 0 only when stderr starts with the warning, so nothing may be
    // printed before it.
    EXPECT_EQ(Zov(dir, {"status"}).err.rfind(warning, 0), 0u);
    // The warning appears even for --version, which runs no pre-run steps.
    EXPECT_THAT(Zov(dir, {"--version"}).err, HasSubstr(warning));
    // init is the command that re-links, so it alone suppresses the warning here.
    EXPECT_THAT(Zov(dir, {"init"}).err, Not(HasSubstr("registered on")));
  }
  {
    TempDir dir;  // a data directory exists: nothing to re-link
    dir.Write(".zov.yaml", marker);
    // An existing .zov directory next to the marker counts as local state.
    std::filesystem::create_directory(dir.path() + "/.zov");
    EXPECT_THAT(Zov(dir, {"status"}).err, Not(HasSubstr("registered on")));
  }
  {
    // zov::Run is called directly because Zov always runs in the TempDir's top; writing
    // src/deep/keep creates the subdirectory to start from.
    TempDir dir;  // the marker at the top of a git repository, zov run in a subdirectory
    ASSERT_TRUE(zov::Run({.argv = {"git", "init", "-q", dir.path()}}).Ok());
    dir.Write(".zov.yaml", marker);
    dir.Write("src/deep/keep", "");
    zov::RunResult r = zov::Run({.argv = {kZov, "status"},
                                 .dir = dir.path() + "/src/deep",
                                 .env = BaseEnv(dir),
                                 .timeout = std::chrono::seconds(30)});
    EXPECT_THAT(r.err, HasSubstr(warning));
  }
  {
    TempDir dir;  // control characters in the marker never reach the terminal
    // The YAML escapes \e and \a turn into control bytes inside the quoted values.
    dir.Write(".zov.yaml", "remote: \"https://x\\e[2J\"\norg: \"ac\\e]0;pwn\\ame\"\nrepo: w\n");
    zov::RunResult r = Zov(dir, {"status"});
    // The expected text shows each control byte replaced by '?' while the printable text around it
    // is kept.
    EXPECT_THAT(r.err, HasSubstr("this clone of ac?]0;pwn?me/w is registered on https://x?[2J"));
    EXPECT_THAT(r.err, Not(HasSubstr("\x1b")));
  }
  // A marker missing org or remote, text that is not YAML, or a YAML list instead of a mapping
  // must all give no warning.
  for (const char* bad : {"org: acme\n", "remote: x\nrepo: widgets\n", "{{{ not yaml", "- a\n- b\n"}) {
    TempDir dir;
    dir.Write(".zov.yaml", bad);
    zov::RunResult r = Zov(dir, {"status"});
    EXPECT_THAT(r.err, Not(HasSubstr("registered on"))) << bad;
  }
}

// ZovOnTerminal runs zov with all its standard streams on a pseudo-terminal, so stderr's warning
// arrives in the returned text.
TEST(ZovProgram, ColourOnlyOnATerminalAndNeverWithNoColor) {
  TempDir dir;
  dir.Write(".zov.yaml", "remote: https://zov.example\norg: acme\nrepo: widgets\n");
  std::string tty = ZovOnTerminal(dir, {"--version"});
  // On a terminal the "zov:" prefix is wrapped in red and "zov init" in bold, each closed by a
  // reset.
  EXPECT_THAT(tty, HasSubstr("\x1b[31mzov:\x1b[0m this clone"));
  EXPECT_THAT(tty, HasSubstr("run \x1b[1mzov init\x1b[0m to re-link"));
  // NO_COLOR=1 is appended after BaseEnv's bare NO_COLOR, which unsets it, so the later entry wins
  // and colour is turned off.
  std::string no_color = ZovOnTerminal(dir, {"--version"}, {"NO_COLOR=1"});
  EXPECT_THAT(no_color, HasSubstr("zov: this clone"));
  EXPECT_THAT(no_color, Not(HasSubstr("\x1b[")));
  // On pipes there is no colour even without NO_COLOR.
  EXPECT_THAT(Zov(dir, {"--version"}).err, Not(HasSubstr("\x1b[")));
}

// ZOV_DIR replaces the default data directory when deciding whether local state exists.
TEST(ZovProgram, DataDirectoryFollowsZovDir) {
  // With ZOV_DIR naming an existing directory there is nothing to re-link.
  TempDir dir;
  dir.Write(".zov.yaml", "remote: r\norg: acme\nrepo: widgets\n");
  std::filesystem::create_directory(dir.path() + "/elsewhere");
  EXPECT_THAT(Zov(dir, {"status"}, {"ZOV_DIR=" + dir.path() + "/elsewhere"}).err, Not(HasSubstr("registered on")));
  // A ZOV_DIR path that does not exist counts as no local state, so the warning returns.
  EXPECT_THAT(Zov(dir, {"status"}, {"ZOV_DIR=" + dir.path() + "/missing"}).err, HasSubstr("registered on"));
}

// Default settings exactly as config show prints them under the config key; whole-output
// comparisons below depend on it, so changing any default means updating this text.
const std::string kSettingsYAML =
    "config:\n"
    "  agent:\n"
    "    model: z-ai/glm-5.1\n"
    "    timeout: 1800\n"
    "    idle_timeout: 300\n"
    "    bash_allow: []\n"
    "    auto_test: true\n"
    "  planner:\n"
    "    model: deepseek/deepseek-v4-pro\n"
    "    max_agents: 5\n"
    "  chat:\n"
    "    model: z-ai/glm-5.1\n"
    "  classifier:\n"
    "    model: anthropic/claude-opus-5\n"
    "  review:\n"
    "    model: anthropic/claude-opus-5\n"
    "  triage:\n"
    "    enabled: true\n"
    "  autonomy: \"\"\n"
    "  staleness:\n"
    "    strict: false\n"
    "    refuse_after_intersecting: 0\n"
    "    inline_budget_ms: 2000\n"
    "  bridge:\n"
    "    auto_import: true\n";

// Every version form exits 0 with nothing on stderr, since this TempDir has no marker.
TEST(ZovProgram, VersionForms) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"version"}, "zov 0.35.76\n"},
      {{"version", "--short"}, "0.35.76\n"},
      {{"version", "--json"}, "{\"version\":\"0.35.76\",\"build\":\"\",\"commit\":\"\"}\n"},
      {{"version", "--json", "--short"}, "{\"version\":\"0.35.76\",\"build\":\"\",\"commit\":\"\"}\n"},
      {{"version", "ignored", "args"}, "zov 0.35.76\n"},
  };
  for (const auto& c : cases) {
    zov::RunResult r = Zov(dir, c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The last argument labels the failing case.
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "");
  }
}

TEST(ZovProgram, ConfigShow) {
  TempDir dir;
  // Bare names with no '=' unset those variables so a key or model from the caller's environment
  // cannot leak into the output.
  const std::vector<std::string> no_keys = {"OPENAI_API_KEY", "ZOV_OPENAI_MODEL"};
  auto env = [&](std::vector<std::string> extra) {  // the unsets first: later entries win
    extra.insert(extra.begin(), no_keys.begin(), no_keys.end());
    return extra;
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  } cases[] = {
      {"defaults with the runtime block", {"config", "show"}, env({}),
       kSettingsYAML +
           "runtime:\n"
           "  provider: zovlab\n"
           "  api_key_source: zovlab token (~/.zov/token)\n"
           "  zov_dir: .zov\n"},
      {"quiet YAML keeps the config key", {"config", "show", "-q"}, env({}), kSettingsYAML},
      {"openai without a key", {"config", "show"}, env({"ZOV_PROVIDER=openai"}),
       kSettingsYAML +
           "runtime:\n"
           "  provider: openai\n"
           "  api_key_source: (not set — local endpoint assumed)\n"
           "  zov_dir: .zov\n"},
      {"openai with model and key", {"config", "show"},
       {"ZOV_PROVIDER=openai", "ZOV_OPENAI_MODEL=qwen3-coder", "OPENAI_API_KEY=sk-not-shown"},
       kSettingsYAML +
           "runtime:\n"
           "  provider: openai\n"
           "  model_override: qwen3-coder\n"
           "  api_key_source: OPENAI_API_KEY (env)\n"
           "  zov_dir: .zov\n"},
      {"other case goes to the gateway", {"config", "show"}, env({"ZOV_PROVIDER=OpenAI"}),
       kSettingsYAML +
           "runtime:\n"
           "  provider: OpenAI\n"
           "  api_key_source: zovlab token (~/.zov/token)\n"
           "  zov_dir: .zov\n"},
      {"JSON of the settings alone", {"config", "show", "--json", "--quiet"}, env({}),
       "{\n"
       "  \"Agent\": {\n"
       "    \"Model\": \"z-ai/glm-5.1\",\n"
       "    \"TimeoutSeconds\": 1800,\n"
       "    \"IdleTimeoutSeconds\": 300,\n"
       "    \"BashAllow\": [],\n"
       "    \"AutoTest\": true\n"
       "  },\n"
       "  \"Planner\": {\n"
       "    \"Model\": \"deepseek/deepseek-v4-pro\",\n"
       "    \"MaxAgents\": 5\n"
       "  },\n"
       "  \"Chat\": {\n"
       "    \"Model\": \"z-ai/glm-5.1\"\n"
       "  },\n"
       "  \"Classifier\": {\n"
       "    \"Model\": \"anthropic/claude-opus-5\"\n"
       "  },\n"
       "  \"Review\": {\n"
       "    \"Model\": \"anthropic/claude-opus-5\"\n"
       "  },\n"
       "  \"Triage\": {\n"
       "    \"Enabled\": true\n"
       "  },\n"
       "  \"Autonomy\": \"\",\n"
       "  \"Staleness\": {\n"
       "    \"Strict\": false,\n"
       "    \"RefuseAfterIntersecting\": 0,\n"
       "    \"InlineBudgetMS\": 2000\n"
       "  },\n"
       "  \"Bridge\": {\n"
       "    \"AutoImport\": true\n"
       "  }\n"
       "}\n"},
  };
  for (const auto& c : cases) {
    zov::RunResult r = Zov(dir, c.args, c.env);
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    // The key's value must never appear in the output, only the variable name it came from.
    EXPECT_EQ(r.out.find("sk-not-shown"), std::string::npos) << c.name;
  }

  // The whole record in JSON ends with the runtime block.
  zov::RunResult r = Zov(dir, {"config", "show", "--json"}, env({"ZOV_PROVIDER=local", "ZOV_OPENAI_MODEL=m<1>"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("{\n  \"config\": {\n    \"Agent\": {\n"));
  EXPECT_THAT(r.out, HasSubstr("  },\n  \"runtime\": {\n    \"provider\": \"local\",\n"
                               "    \"model_override\": \"m\\u003c1\\u003e\",\n"
                               "    \"api_key_source\": \"(not set — local endpoint assumed)\",\n"
                               "    \"zov_dir\": \".zov\"\n  }\n}\n"));
}

// A config.yaml in the data directory overlays the defaults field by field: unset fields keep
// their defaults.
TEST(ZovProgram, ConfigShowReadsTheDataDirectory) {
  TempDir dir;
  dir.Write(".zov/config.yaml", "agent:\n  timeout: 3600\n  bash_allow: [go, make]\nplanner: {max_agents: 0}\n"
                                "staleness:\n  strict: true\n");
  zov::RunResult r = Zov(dir, {"config", "show", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // idle_timeout stays at its default 300, and bash_allow prints as a block list, one item per
  // line.
  EXPECT_THAT(r.out, HasSubstr("    timeout: 3600\n    idle_timeout: 300\n    bash_allow:\n      - go\n      - make\n"));
  // A max_agents of 0 in the file still shows 5, so zero is treated like an unset value.
  EXPECT_THAT(r.out, HasSubstr("    max_agents: 5\n"));
  EXPECT_THAT(r.out, HasSubstr("    strict: true\n"));

  // ZOV_DIR names the data directory that is read and shown.
  dir.Write("alt/config.yaml", "autonomy: full\n");
  // With ZOV_DIR set, both the file that is read and the zov_dir line follow it, shown as the
  // absolute path given.
  r = Zov(dir, {"config", "show"}, {"ZOV_DIR=" + dir.path() + "/alt"});
  EXPECT_THAT(r.out, HasSubstr("  autonomy: full\n"));
  EXPECT_THAT(r.out, HasSubstr("  zov_dir: " + dir.path() + "/alt\n"));

  // An unclosed flow sequence makes the file invalid YAML.
  dir.Write(".zov/config.yaml", "agent:\n  timeout: [1\n");
  r = Zov(dir, {"config", "show"});
  // A parse failure exits 1 with empty stdout, and the error names the path relative to the
  // working directory.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: parsing .zov/config.yaml: "));
}

}  // namespace
