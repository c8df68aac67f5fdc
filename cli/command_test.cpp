/*
 * Tests the parser, the help layout and the real command tree. TestTree builds a small tree,
 * MustParse and ParseErrorOf run Parse on it, and the tests then check the chosen action, the
 * Invocation's flag values, the error messages and the exact help text. The Tree tests walk the
 * full tree from BuildRootCommand in cli/app.h. They check that names and flags are unique, that
 * help and groups are present, how many commands there are, and the argument rules of named
 * commands.
 */
#include "cli/command.h"

#include <functional>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/app.h"

namespace zov::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Gives a command a handler so that Runnable() is true; the tests only parse, so the body never
// needs to do anything.
void Nop(Invocation&) {}

// Root lists its groups as "b" then "a", so the help shows "Second:" before "First:". Listing
// order follows the groups vector, not the ids. grp has no handler, which makes it a pure group
// that parses to Help. secret is hidden, zeta has no group and so lands under "Additional
// Commands", and old is deprecated, which keeps it out of the root listing.
Command TestTree() {
  Command root{.use = "prog",
               .short_help = "Test program",
               .persistent_flags = {Flag::Bool("verbose", "Verbose").Short('v')},
               .groups = {{"b", "Second:"}, {"a", "First:"}},
               .version = "1.0"};
  root.Add({.use = "run [path]",
            .short_help = "Run it",
            .group = "a",
            .args = MaximumNArgs(2),
            .run = Nop,
            .flags = {Flag::String("message", "", "Message").Short('m'), Flag::Int("limit", 10, "Limit").Short('n'),
                      Flag::Bool("json", "JSON"), Flag::Bool("quiet", "Quiet").Short('q'),
                      Flag::Strings("files", "Files"), Flag::StringArray("tag", "Tags"),
                      Flag::Duration("wait", "30s", "Wait"), Flag::Float("ratio", 0.5, "Ratio")}});
  Command& grp = root.Add({.use = "grp", .short_help = "A group", .group = "b"});
  grp.Add({.use = "leaf <x>", .short_help = "Leaf", .args = ExactArgs(1), .run = Nop});
  grp.Add({.use = "secret", .short_help = "Hidden", .run = Nop, .hidden = true});
  root.Add({.use = "zeta", .short_help = "Ungrouped", .run = Nop});
  root.Add({.use = "old", .short_help = "Old", .run = Nop, .deprecated = "use run"});
  return root;
}

// Records the parse message as a test failure and rethrows, so a test that expected success stops
// there instead of using a missing result.
ParseResult MustParse(const Command& root, std::vector<std::string> args) {
  try {
    return Parse(root, args);
  } catch (const ParseError& e) {
    ADD_FAILURE() << "parse error: " << e.message;
    throw;
  }
}

// Returns the parse error message, or an empty string when Parse succeeds, so a HasSubstr check on
// a case that parsed fails.
std::string ParseErrorOf(const Command& root, std::vector<std::string> args) {
  try {
    Parse(root, args);
  } catch (const ParseError& e) {
    return e.message;
  }
  return "";
}

TEST(Parse, FlagForms) {
  Command root = TestTree();
  // Covers the long =value form with a space inside one value, a separate short value, a cluster
  // -qv that mixes a local and a persistent bool, and a repeated slice flag. The slice flag's
  // values are split on commas and collected in order, giving x, y, z. It also covers an array
  // flag that keeps "p,q" whole and the duration 1m30s, which reads as 90 seconds.
  auto r = MustParse(root, {"run", "a", "--message=hi there", "-n", "5", "-qv", "--files", "x,y", "--files=z",
                            "--tag", "p,q", "--wait", "1m30s", "--ratio", "0.25"});
  ASSERT_EQ(r.action, ParseResult::Action::Run);
  Invocation& inv = *r.invocation;
  EXPECT_EQ(inv.command().Name(), "run");
  EXPECT_EQ(inv.Args(), std::vector<std::string>{"a"});
  EXPECT_EQ(inv.String("message"), "hi there");
  EXPECT_EQ(inv.Int("limit"), 5);
  EXPECT_TRUE(inv.Bool("quiet"));
  EXPECT_TRUE(inv.Bool("verbose"));
  EXPECT_FALSE(inv.Bool("json"));
  EXPECT_EQ(inv.Strings("files"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(inv.Strings("tag"), std::vector<std::string>{"p,q"});
  EXPECT_EQ(inv.Duration("wait"), std::chrono::seconds(90));
  EXPECT_DOUBLE_EQ(inv.Float("ratio"), 0.25);
  // Changed reports only flags that were written on the line; json keeps its default and reads as
  // unchanged.
  EXPECT_TRUE(inv.Changed("limit"));
  EXPECT_FALSE(inv.Changed("json"));

  // With no flags given, the values come from each flag's default text: "10", "30s", "" and an
  // empty slice.
  auto defaults = MustParse(root, {"run"});
  EXPECT_EQ(defaults.invocation->Int("limit"), 10);
  EXPECT_EQ(defaults.invocation->Duration("wait"), std::chrono::seconds(30));
  EXPECT_EQ(defaults.invocation->String("message"), "");
  EXPECT_TRUE(defaults.invocation->Strings("files").empty());

  // Attached short values, flags before the command name, and "--".
  auto attached = MustParse(root, {"-v", "run", "-mhello", "-n7", "--", "--json", "-q"});
  EXPECT_EQ(attached.invocation->String("message"), "hello");
  EXPECT_EQ(attached.invocation->Int("limit"), 7);
  EXPECT_FALSE(attached.invocation->Bool("json"));
  EXPECT_EQ(attached.invocation->Args(), (std::vector<std::string>{"--json", "-q"}));

  // An empty slice value still counts as changed, but it yields no elements rather than one empty
  // string.
  auto empty_list = MustParse(root, {"run", "--files="});
  EXPECT_TRUE(empty_list.invocation->Changed("files"));
  EXPECT_TRUE(empty_list.invocation->Strings("files").empty());

  // A flag's value that names a command is a value, not a command.
  auto value = MustParse(root, {"run", "-m", "grp"});
  EXPECT_EQ(value.invocation->String("message"), "grp");
  EXPECT_TRUE(value.invocation->Args().empty());
  // The test only requires some std::exception when a flag name is unknown.
  EXPECT_THROW(value.invocation->Bool("nope"), std::exception);
}

TEST(Parse, Errors) {
  Command root = TestTree();
  // Each expected message is matched as a substring. For "-qx" the error names the whole cluster.
  // "10" fails as a duration because it has no unit. Three arguments break run's MaximumNArgs(2).
  // "runn" adds a suggestion of "run". The last case shows that an inherited persistent bool still
  // rejects a non-boolean value.
  const std::map<std::vector<std::string>, std::string> cases = {
      {{"run", "--nope"}, "unknown flag: --nope"},
      {{"run", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"run", "-qx"}, "unknown shorthand flag: 'x' in -qx"},
      {{"run", "--message"}, "flag needs an argument: --message"},
      {{"run", "-m"}, "flag needs an argument: 'm' in -m"},
      {{"run", "-n", "ten"}, "invalid argument \"ten\" for \"-n, --limit\" flag: not an integer"},
      {{"run", "--json=maybe"}, "invalid argument \"maybe\" for \"--json\" flag: not a boolean"},
      {{"run", "--wait", "10"}, "invalid argument \"10\" for \"--wait\" flag"},
      {{"run", "a", "b", "c"}, "accepts at most 2 arg(s), received 3"},
      {{"grp", "leaf"}, "accepts 1 arg(s), received 0"},
      {{"grp", "nope"}, "unknown command \"nope\" for \"prog grp\""},
      {{"runn"}, "unknown command \"runn\" for \"prog\"\n\nDid you mean this?\n\trun\n"},
      {{"grp", "leaf", "x", "--verbose=2"}, "not a boolean"},
  };
  for (const auto& [args, want] : cases) {
    // The diagnostic prints only the first two words of the case.
    EXPECT_THAT(ParseErrorOf(root, args), HasSubstr(want)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(Parse, HelpVersionAndGroups) {
  Command root = TestTree();
  // An empty command line on the root parses to Help, because the root has no handler.
  EXPECT_EQ(MustParse(root, {}).action, ParseResult::Action::Help);
  EXPECT_EQ(MustParse(root, {"--version"}).action, ParseResult::Action::Version);
  EXPECT_EQ(MustParse(root, {"grp"}).action, ParseResult::Action::Help);
  auto help = MustParse(root, {"grp", "leaf", "--help"});  // help wins over a missing argument
  EXPECT_EQ(help.action, ParseResult::Action::Help);
  EXPECT_EQ(help.command->Path(), "prog grp leaf");
  EXPECT_EQ(MustParse(root, {"run", "-h"}).action, ParseResult::Action::Help);
  // --version exists only on the root, so under grp it is an unknown flag.
  EXPECT_THAT(ParseErrorOf(root, {"grp", "--version"}), HasSubstr("unknown flag: --version"));
  EXPECT_THAT(MustParse(root, {"old"}).notice, HasSubstr("Command \"old\" is deprecated, use run"));
}

TEST(Help, Layout) {
  Command root = TestTree();
  std::string help = HelpText(root);
  // Commands under a group title sit in one padded column. The flag list is sorted by name and
  // includes -h/--help and the root-only --version, which the parser adds. The deprecated "old" is
  // absent.
  EXPECT_EQ(help,
            "Test program\n"
            "\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Second:\n"
            "  grp         A group\n"
            "\n"
            "First:\n"
            "  run         Run it\n"
            "\n"
            "Additional Commands:\n"
            "  zeta        Ungrouped\n"
            "\n"
            "Flags:\n"
            "  -h, --help      help for prog\n"
            "  -v, --verbose   Verbose\n"
            "      --version   version for prog\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
  std::string run = HelpText(*root.Child("run"));
  // A runnable command's use line gains "[flags]". Each flag line shows its type word, and shows
  // "(default …)" only when the default is not empty: limit and wait show one, message does not.
  // Inherited persistent flags are listed under "Global Flags".
  EXPECT_THAT(run, HasSubstr("Usage:\n  prog run [path] [flags]\n"));
  EXPECT_THAT(run, HasSubstr("  -n, --limit int         Limit (default 10)\n"));
  EXPECT_THAT(run, HasSubstr("      --wait duration     Wait (default 30s)\n"));
  EXPECT_THAT(run, HasSubstr("  -m, --message string    Message\n"));
  EXPECT_THAT(run, HasSubstr("\nGlobal Flags:\n  -v, --verbose   Verbose\n"));
  std::string grp = HelpText(*root.Child("grp"));
  EXPECT_THAT(grp, HasSubstr("Available Commands:\n  leaf        Leaf\n"));
  EXPECT_THAT(grp, Not(HasSubstr("secret")));
}

// The real tree: its shape, argument rules and flags hang together.
TEST(Tree, Shape) {
  // Builds the full command tree of the program.
  Command root = BuildRootCommand();
  int top = 0, below = 0, runnable = 0;
  std::function<void(const Command&, int)> walk = [&](const Command& c, int depth) {
    // The "help" child is left out of the top-level count and the group check, but it is still
    // counted as runnable.
    if (depth == 1 && c.Name() != "help") ++top;
    if (depth == 2) ++below;
    if (c.Runnable()) ++runnable;
    std::set<std::string> names;
    for (const auto& child : c.children) EXPECT_TRUE(names.insert(child->Name()).second) << child->Path();
    std::set<std::string> flags;
    // 'h' is seeded as taken, so no command may give its own flag the -h shorthand that the help
    // flag uses.
    std::set<char> shorts = {'h'};
    for (const Flag* f : c.AllFlags()) {
      EXPECT_TRUE(flags.insert(f->name).second) << c.Path() << " --" << f->name;
      if (f->shorthand) {
        EXPECT_TRUE(shorts.insert(f->shorthand).second) << c.Path() << " -" << f->shorthand;
      }
    }
    EXPECT_FALSE(c.short_help.empty()) << c.Path();
    // Every grouped top-level command must name a group that the root declares.
    if (depth == 1 && c.Name() != "help" && !c.group.empty()) {
      bool known = false;
      for (const auto& g : root.groups) known |= g.id == c.group;
      EXPECT_TRUE(known) << c.Path();
    }
    for (const auto& child : c.children) walk(*child, depth + 1);
  };
  walk(root, 0);
  // These totals fix the size of the tree, so adding or removing a command means changing them.
  EXPECT_EQ(top, 72);
  EXPECT_EQ(below, 133);
  EXPECT_EQ(runnable, 178);
}

TEST(Tree, ArgumentRules) {
  Command root = BuildRootCommand();
  // Walks a space-separated path one child at a time. For "ci logs" it takes "ci", then the rest,
  // "logs", from index 3 to the end. A missing segment makes the result nullptr and ends the walk.
  auto find = [&](const std::string& path) -> const Command* {
    const Command* c = &root;
    size_t start = 0;
    while (c && start < path.size()) {
      size_t space = path.find(' ', start);
      c = c->Child(path.substr(start, space - start));
      start = space == std::string::npos ? path.size() : space + 1;
    }
    return c;
  };
  using K = ArgRule::Kind;
  struct Want {
    K kind;
    int min, max;
  };
  std::map<std::string, Want> want;
  for (auto p : {"ci authorship", "ci comment", "findings list", "shadow drift", "shadow import", "shadow parity",
                 "shadow run"})
    want[p] = {K::None, 0, 0};
  for (auto p : {"analyze calls", "analyze deps", "analyze symbols", "blame", "bridge import", "checkout",
                 "ci annotate-plan", "ci cancel", "ci logs", "ci rerun", "ci run", "ci trace", "ci validate-plan",
                 "contract close", "contract drop", "contract show", "dump", "findings get", "gate approve",
                 "gate diff", "gate fix", "gate reject", "gate show", "intent render", "list symbols", "live join",
                 "modules rm", "modules show", "org delete", "pick", "prime", "query callers", "query dependents",
                 "query impact", "ref del", "remote del", "remote get", "resolve", "review-commit", "review analyze",
                 "review approve", "review close", "review comment", "review comments", "review edit",
                 "review export", "review land", "review ready", "review request-changes", "review status",
                 "review view", "tag delete", "completion"})
    want[p] = {K::Exact, 1, 1};
  for (auto p : {"bisect start", "cherry-pick", "ci secret-set", "ref set", "remote set", "review analyze-snapshots",
                 "run diff", "tag create", "test affected"})
    want[p] = {K::Exact, 2, 2};
  want["merge"] = {K::Exact, 3, 3};
  for (auto p : {"ci explain-dynamic-imports", "connect", "gate review", "live mode", "modules preview", "verify",
                 "ws checkout", "ws create", "ws stage"})
    want[p] = {K::AtMost, 0, 1};
  want["changeset create"] = {K::AtMost, 0, 2};
  want["purge"] = {K::AtLeast, 1, 0};
  want["modules add"] = {K::AtLeast, 2, 0};
  want["rebase"] = {K::AtLeast, 2, 0};
  for (auto p : {"ci plan", "review open", "review summary"}) want[p] = {K::Range, 0, 1};
  want["diff"] = {K::Range, 0, 2};
  want["clone"] = {K::Range, 1, 2};
  for (const auto& [path, w] : want) {
    const Command* c = find(path);
    ASSERT_NE(c, nullptr) << path;
    EXPECT_EQ(c->args.kind, w.kind) << path;
    // min is compared only for kinds that use a lower bound, and max only for AtMost and Range, so
    // unused fields may hold anything.
    if (w.kind == K::Exact || w.kind == K::AtLeast || w.kind == K::Range) {
      EXPECT_EQ(c->args.min, w.min) << path;
    }
    if (w.kind == K::AtMost || w.kind == K::Range) {
      EXPECT_EQ(c->args.max, w.max) << path;
    }
  }
  // completion accepts only the listed shell names as its argument.
  EXPECT_EQ(find("completion")->args.valid, (std::vector<std::string>{"bash", "zsh", "fish", "powershell"}));
  EXPECT_TRUE(find("log ingest")->hidden);
  EXPECT_TRUE(find("log ingest")->silence_errors);
  EXPECT_TRUE(find("code")->disable_flag_parsing);
  EXPECT_TRUE(find("do")->disable_flag_parsing);
  EXPECT_TRUE(find("completion")->hide_flags_in_use);
  EXPECT_EQ(find("list")->deprecated, "use 'zov snapshot list' or 'zov changeset list' instead");
  // The query commands, test affected and blame all carry --strict and a --quiet that uses -q.
  for (auto p : {"query callers", "query dependents", "query impact", "test affected", "blame"}) {
    EXPECT_NE(find(p)->FindFlag("strict"), nullptr) << p;
    ASSERT_NE(find(p)->FindFlag("quiet"), nullptr) << p;
    EXPECT_EQ(find(p)->FindFlag("quiet")->shorthand, 'q') << p;
  }
  EXPECT_EQ(find("ref del")->completion, ArgCompletion::RefNames);
  EXPECT_EQ(find("dump")->completion, ArgCompletion::ChangeSets);
  EXPECT_EQ(find("checkout")->completion, ArgCompletion::Snapshots);
}

}  // namespace
}  // namespace zov::cli
