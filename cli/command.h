// The command model of the command-line programs: a tree of command records,
// their flags and argument rules, a parser that picks a command and parses its
// flags, and the help texts.
//
// A command family declares its records in one file and attaches them to a
// parent:
//
//   Command& ws = root.Add({.use = "ws", .short_help = "Workspace (branch) commands", .group = "advanced"});
//   ws.Add({.use = "create [name]", .short_help = "Create a workspace", .args = MaximumNArgs(1),
//           .run = RunWsCreate, .flags = {Flag::String("from", "", "Base snapshot")}});
//
// A handler reads its flags and positional arguments from the Invocation and
// throws zov::Error on failure (or ExitStatus for another exit code).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zov::cli {

struct Command;

enum class FlagType { Bool, String, Int, Int64, Float, StringSlice, StringArray, Duration };

// One flag of a command. `default_value` is the flag's value in text form as
// the parser would accept it ("false", "100", "30s", "a,b" for slices).
struct Flag {
  std::string name;
  char shorthand = 0;
  FlagType type = FlagType::Bool;
  std::string default_value;
  std::string usage;
  bool hidden = false;
  bool required = false;

  static Flag Bool(std::string name, std::string usage, bool def = false);
  static Flag String(std::string name, std::string def, std::string usage);
  static Flag Int(std::string name, int64_t def, std::string usage);
  static Flag Int64(std::string name, int64_t def, std::string usage);
  static Flag Float(std::string name, double def, std::string usage);
  static Flag Strings(std::string name, std::string usage);      // comma-separated, repeatable
  static Flag StringArray(std::string name, std::string usage);  // repeatable, no splitting
  static Flag Duration(std::string name, std::string def, std::string usage);  // Go form: "30s", "1h30m"

  Flag Short(char c) const;
  Flag Required() const;
  Flag Hidden() const;
};

// Positional-argument rule, checked before any hook runs.
struct ArgRule {
  enum class Kind { Any, None, Exact, AtMost, AtLeast, Range } kind = Kind::Any;
  int min = 0;
  int max = 0;
  std::vector<std::string> valid;  // when non-empty, every argument must be one of these

  // Empty when the arguments pass; else the error message.
  std::string Check(const Command& cmd, const std::vector<std::string>& args) const;
};
ArgRule AnyArgs();
ArgRule NoArgs();
ArgRule ExactArgs(int n);
ArgRule MaximumNArgs(int n);
ArgRule MinimumNArgs(int n);
ArgRule RangeArgs(int min, int max);
ArgRule ExactValidArgs(int n, std::vector<std::string> valid);

// What shell completion offers for a command's first positional argument.
enum class ArgCompletion { None, Snapshots, ChangeSets, RefNames };

// The chosen command with its parsed flags and positional arguments.
class Invocation {
 public:
  Invocation(const Command& cmd, std::vector<std::string> args);

  const Command& command() const { return *cmd_; }
  const std::vector<std::string>& Args() const { return args_; }

  // Flag values (the command's own flags and inherited persistent ones).
  // Asking for a flag the command does not have throws zov::Error.
  bool Bool(std::string_view name) const;
  std::string String(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  double Float(std::string_view name) const;
  std::vector<std::string> Strings(std::string_view name) const;  // slices and arrays
  std::chrono::milliseconds Duration(std::string_view name) const;
  // True when the flag was given on the command line.
  bool Changed(std::string_view name) const;

  // Empty when every required flag was given; else the error message.
  std::string CheckRequiredFlags() const;

  // Used by the parser.
  void Set(const Flag& flag, std::string value);
  void SetArgs(std::vector<std::string> args) { args_ = std::move(args); }

 private:
  const Flag& Lookup(std::string_view name, FlagType want) const;
  const std::string& Raw(const Flag& flag) const;

  const Command* cmd_;
  std::vector<std::string> args_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

using Handler = std::function<void(Invocation&)>;

// A titled section of a parent's command listing.
struct HelpGroup {
  std::string id;
  std::string title;
};

struct Command {
  std::string use;         // name, then the argument synopsis
  std::string short_help;  // one line, shown in listings
  std::string long_help;
  std::string group;  // help-group id in the parent's listing; empty: additional commands
  ArgRule args;
  Handler run;  // empty for a pure group, which prints its help when run
  std::vector<Flag> flags;
  bool hidden = false;                // left out of listings
  bool silence_errors = false;        // no "Error:" line from the parser
  bool disable_flag_parsing = false;  // every word reaches the handler
  bool hide_flags_in_use = false;     // no "[flags]" in the use line
  std::string deprecated;             // non-empty: deprecated, with this advice
  ArgCompletion completion = ArgCompletion::None;
  std::vector<Flag> persistent_flags;  // accepted by this command and every descendant
  std::vector<HelpGroup> groups;       // sections of this command's listing, in order
  std::string version;                 // on the root: gives it --version

  // Set by Add.
  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;

  // Attaches child and returns it, so that subcommands can be added to it.
  Command& Add(Command child);

  std::string Name() const;
  std::string Path() const;  // "zov ws create"
  bool Runnable() const { return static_cast<bool>(run); }
  bool Available() const;  // listed: not hidden, not deprecated, runnable or has listed children
  const Command* Child(std::string_view name) const;
  Command* Child(std::string_view name);
  // Children sorted by name.
  std::vector<const Command*> SortedChildren() const;
  // Local flags, then the persistent flags of this command and its ancestors.
  std::vector<const Flag*> AllFlags() const;
  const Flag* FindFlag(std::string_view name) const;
  const Flag* FindShorthand(char c) const;
};

// The help text of a command, as printed by --help.
std::string HelpText(const Command& cmd);

// Thrown by a handler to end the process with this status, after it has
// printed what it had to say.
struct ExitStatus {
  int code;
};

// What the parser chose for a command line.
struct ParseResult {
  enum class Action {
    Run,      // run `invocation` (hooks first)
    Help,     // print the help of `command`
    Version,  // print the version
  } action = Action::Run;
  const Command* command = nullptr;
  std::unique_ptr<Invocation> invocation;
  std::string notice;  // a deprecation notice for standard error, or empty
};

// Parses args (without the program name) against the tree under root.
// Throws ParseError on an unknown command or flag, a bad flag value or a
// violated argument rule; `command` is then the command that was reached.
struct ParseError {
  std::string message;
  const Command* command;
  bool suggest_help = false;  // an unknown command: point at --help
};
ParseResult Parse(const Command& root, const std::vector<std::string>& args);

// Flags that every command gets from the parser.
extern const Flag kHelpFlag;     // -h, --help
extern const Flag kVersionFlag;  // --version, on the root only

}  // namespace zov::cli
