// Command records, flag parsing and help texts. The layout of help and the
// parser's messages follow the conventions users know from Go programs: help
// sections "Usage:", "Flags:", "Global Flags:", flags in aligned columns.
#include "cli/command.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/error.h"

namespace zov::cli {

namespace {

// Returns the type word printed after a flag's name in help. Bool returns empty, so boolean flags
// show no type and take no value word.
std::string TypeName(FlagType t) {
  switch (t) {
    case FlagType::Bool: return "";
    case FlagType::String: return "string";
    case FlagType::Int: return "int";
    case FlagType::Int64: return "int64";
    case FlagType::Float: return "float64";
    case FlagType::StringSlice: return "strings";
    case FlagType::StringArray: return "stringArray";
    case FlagType::Duration: return "duration";
  }
  return "";
}

// Accepts only these twelve spellings; anything else, including "yes" or "", leaves *out untouched
// and returns false.
bool ParseBool(std::string_view s, bool* out) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue)
    if (s == t) return *out = true, true;
  for (const char* f : kFalse)
    if (s == f) return *out = false, true;
  return false;
}

// Parses base-10 only and requires std::stoll to consume the whole text, so "12abc" fails.
// Out-of-range input makes stoll throw, which is caught and turned into false.
bool ParseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  size_t pos = 0;
  try {
    std::string str(s);
    long long v = std::stoll(str, &pos, 10);
    if (pos != str.size()) return false;
    *out = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Like ParseInt, it requires std::stod to consume every character, and exceptions, including
// out-of-range ones, become false.
bool ParseFloat(std::string_view s, double* out) {
  if (s.empty()) return false;
  try {
    std::string str(s);
    size_t pos = 0;
    double v = std::stod(str, &pos);
    if (pos != str.size()) return false;
    *out = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Go duration text ("300ms", "1h30m", "-1.5h", "0") in nanoseconds.
bool ParseGoDuration(std::string_view s, long double* ns) {
  // Parses number-unit pairs and sums them in nanoseconds. For example, "1h30m" gives 1×3600e9 +
  // 30×60e9 = 5.4e12, and "-1.5h" gives −5.4e12. A bare number other than "0" has an empty unit
  // and fails.
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone zero is the one form allowed without a unit, and a sign may come before it.
  if (s == "0") return *ns = 0, true;
  if (s.empty()) return false;
  long double total = 0;
  while (!s.empty()) {
    // Each pair starts with a run of digits and dots, which ParseFloat then checks as a whole.
    // "1.2.3s" therefore fails there.
    size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    if (i == 0) return false;
    double num = 0;
    if (!ParseFloat(s.substr(0, i), &num)) return false;
    s.remove_prefix(i);
    // The unit runs until the next digit or dot, so "1h30m" splits as "h" then "30m".
    size_t u = 0;
    while (u < s.size() && !((s[u] >= '0' && s[u] <= '9') || s[u] == '.')) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    long double scale;
    if (unit == "ns") scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") scale = 1e3;
    else if (unit == "ms") scale = 1e6;
    else if (unit == "s") scale = 1e9;
    else if (unit == "m") scale = 60e9;
    else if (unit == "h") scale = 3600e9;
    else return false;
    total += num * scale;
  }
  *ns = neg ? -total : total;
  return true;
}

// Empty when value is acceptable for the flag's type; else why not.
std::string ValidateValue(const Flag& f, const std::string& value) {
  // String, StringSlice and StringArray fall to the default case and accept any text, including
  // empty.
  switch (f.type) {
    case FlagType::Bool: {
      bool b;
      return ParseBool(value, &b) ? "" : "not a boolean";
    }
    case FlagType::Int:
    case FlagType::Int64: {
      int64_t v;
      if (!ParseInt(value, &v)) return "not an integer";
      // Int flags are confined to the 32-bit range even though values are stored as int64. Int64
      // flags take the full range.
      if (f.type == FlagType::Int && (v > INT32_MAX || v < INT32_MIN)) return "value out of range";
      return "";
    }
    case FlagType::Float: {
      double d;
      return ParseFloat(value, &d) ? "" : "not a number";
    }
    case FlagType::Duration: {
      long double ns;
      return ParseGoDuration(value, &ns) ? "" : "not a duration (for example 30s, 5m, 1h30m)";
    }
    default:
      return "";
  }
}

// Decides whether help appends "(default …)". Empty, "false", "0" or "0s" defaults, depending on
// the type, count as zero and are not shown.
bool IsZeroDefault(const Flag& f) {
  const std::string& d = f.default_value;
  switch (f.type) {
    case FlagType::Bool: return d.empty() || d == "false";
    case FlagType::Int:
    case FlagType::Int64:
    case FlagType::Float: return d.empty() || d == "0";
    case FlagType::Duration: return d.empty() || d == "0" || d == "0s";
    default: return d.empty();
  }
}

// The flag's name as used in parse error messages: "-h, --help" when it has a shorthand, else
// "--name".
std::string FlagDisplayName(const Flag& f) {
  return f.shorthand ? fmt::format("-{}, --{}", f.shorthand, f.name) : fmt::format("--{}", f.name);
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
    s.pop_back();
  return s;
}

// Takes the vector by value, so sorting by name does not reorder the caller's list. Hidden flags
// are skipped before the column width is measured.
std::string FlagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    // Flags without a shorthand are padded to the same column as "-x, ", so long names line up.
    std::string left = f->shorthand ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                                    : fmt::format("      --{}", f->name);
    std::string type = TypeName(f->type);
    if (!type.empty()) left += " " + type;
    std::string usage = f->usage;
    if (!IsZeroDefault(*f)) {
      if (f->type == FlagType::String) usage += fmt::format(" (default \"{}\")", f->default_value);
      else if (f->type == FlagType::StringSlice || f->type == FlagType::StringArray)
        usage += fmt::format(" (default [{}])", f->default_value);
      else usage += fmt::format(" (default {})", f->default_value);
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  // Every usage line starts at width+3. For example, with "      --limit int" (17 characters) as
  // the widest, "  -h, --help" (12) gets 8 spaces. Newlines inside a usage string are followed by
  // this indent, so continuation lines align.
  std::string indent(width + 3, ' ');
  for (auto& [left, usage] : lines) {
    out += left;
    out += std::string(width - left.size() + 3, ' ');
    for (char c : usage) {
      out += c;
      if (c == '\n') out += indent;
    }
    out += '\n';
  }
  return out;
}

// Case-insensitive edit distance kept in two rolling rows. "stauts" against "status" differs in
// two substitutions and gives 2.
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                            std::tolower(static_cast<unsigned char>(b[j - 1]))
                        ? 0
                        : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string UnknownCommand(const Command& cmd, const std::string& word) {
  std::string msg = fmt::format("unknown command \"{}\" for \"{}\"", word, cmd.Path());
  std::vector<std::string> suggestions;
  for (const Command* c : cmd.SortedChildren()) {
    if (!c->Available()) continue;
    std::string name = c->Name();
    // A child is suggested when its edit distance is at most 2 or when it starts with the typed
    // word. A one-letter word is too short for the prefix rule, so "mo" suggests "modules" but "m"
    // does not.
    if (Levenshtein(word, name) <= 2 || (word.size() > 1 && name.rfind(word, 0) == 0))
      suggestions.push_back(name);
  }
  if (!suggestions.empty()) {
    msg += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) msg += "\t" + s + "\n";
  }
  return msg;
}

// The help command is one specific node: a direct child of root that is not runnable, is named
// "help" and has no children. Parse and HelpText both treat it specially.
bool IsHelpCommand(const Command& cmd) {
  return cmd.parent != nullptr && cmd.parent->parent == nullptr && !cmd.Runnable() && cmd.Name() == "help" &&
         cmd.children.empty();
}

// Index in args of the first word that is not a flag or a flag's value, or
// npos. Words after "--" are never command names.
size_t FirstCommandWord(const Command& cmd, const std::vector<std::string>& args) {
  // Non-bool flags skip their following word, so in "--out plan.json print" the word "plan.json"
  // is not taken as a subcommand. An unknown long flag skips nothing. A short cluster such as
  // "-abc" never consumes the next word.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return std::string::npos;
    if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      if (a.find('=') != std::string::npos) continue;
      const Flag* f = cmd.FindFlag(std::string_view(a).substr(2));
      if (f && f->type != FlagType::Bool) ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      if (a.size() == 2) {
        const Flag* f = cmd.FindShorthand(a[1]);
        if (f && f->type != FlagType::Bool) ++i;
      }
      continue;
    }
    return i;
  }
  return std::string::npos;
}

}  // namespace

// --- Flag ---

Flag Flag::Bool(std::string name, std::string usage, bool def) {
  // Each factory renders its default as text, because Invocation keeps every value as strings and
  // parses them again on each read.
  return Flag{.name = std::move(name), .type = FlagType::Bool, .default_value = def ? "true" : "false",
              .usage = std::move(usage)};
}
Flag Flag::String(std::string name, std::string def, std::string usage) {
  return Flag{.name = std::move(name), .type = FlagType::String, .default_value = std::move(def),
              .usage = std::move(usage)};
}
Flag Flag::Int(std::string name, int64_t def, std::string usage) {
  return Flag{.name = std::move(name), .type = FlagType::Int, .default_value = std::to_string(def),
              .usage = std::move(usage)};
}
Flag Flag::Int64(std::string name, int64_t def, std::string usage) {
  return Flag{.name = std::move(name), .type = FlagType::Int64, .default_value = std::to_string(def),
              .usage = std::move(usage)};
}
Flag Flag::Float(std::string name, double def, std::string usage) {
  return Flag{.name = std::move(name), .type = FlagType::Float, .default_value = fmt::format("{}", def),
              .usage = std::move(usage)};
}
Flag Flag::Strings(std::string name, std::string usage) {
  return Flag{.name = std::move(name), .type = FlagType::StringSlice, .usage = std::move(usage)};
}
Flag Flag::StringArray(std::string name, std::string usage) {
  return Flag{.name = std::move(name), .type = FlagType::StringArray, .usage = std::move(usage)};
}
Flag Flag::Duration(std::string name, std::string def, std::string usage) {
  return Flag{.name = std::move(name), .type = FlagType::Duration, .default_value = std::move(def),
              .usage = std::move(usage)};
}
// Short, Required and Hidden return modified copies, so they chain on the temporaries built by the
// factories.
Flag Flag::Short(char c) const {
  Flag f = *this;
  f.shorthand = c;
  return f;
}
Flag Flag::Required() const {
  Flag f = *this;
  f.required = true;
  return f;
}
Flag Flag::Hidden() const {
  Flag f = *this;
  f.hidden = true;
  return f;
}

// Templates only: HelpText copies them and fills in usage with the command's name, and Parse
// recognises --help and --version by name before looking flags up.
const Flag kHelpFlag = Flag::Bool("help", "").Short('h');
const Flag kVersionFlag = Flag::Bool("version", "");

// --- ArgRule ---

ArgRule AnyArgs() { return {}; }
// With NoArgs, a stray word gets the same wording as an unknown command, since to the user it
// reads as a mistyped subcommand.
ArgRule NoArgs() { return {.kind = ArgRule::Kind::None}; }
ArgRule ExactArgs(int n) { return {.kind = ArgRule::Kind::Exact, .min = n, .max = n}; }
ArgRule MaximumNArgs(int n) { return {.kind = ArgRule::Kind::AtMost, .max = n}; }
ArgRule MinimumNArgs(int n) { return {.kind = ArgRule::Kind::AtLeast, .min = n}; }
ArgRule RangeArgs(int min, int max) { return {.kind = ArgRule::Kind::Range, .min = min, .max = max}; }
ArgRule ExactValidArgs(int n, std::vector<std::string> valid) {
  return {.kind = ArgRule::Kind::Exact, .min = n, .max = n, .valid = std::move(valid)};
}

// The count is checked first. Then, if valid is non-empty, every argument must appear in it, and
// the first that does not is reported together with the full allowed list.
std::string ArgRule::Check(const Command& cmd, const std::vector<std::string>& args) const {
  int n = static_cast<int>(args.size());
  switch (kind) {
    case Kind::Any: break;
    case Kind::None:
      if (n > 0) return fmt::format("unknown command \"{}\" for \"{}\"", args[0], cmd.Path());
      break;
    case Kind::Exact:
      if (n != min) return fmt::format("accepts {} arg(s), received {}", min, n);
      break;
    case Kind::AtMost:
      if (n > max) return fmt::format("accepts at most {} arg(s), received {}", max, n);
      break;
    case Kind::AtLeast:
      if (n < min) return fmt::format("requires at least {} arg(s), only received {}", min, n);
      break;
    case Kind::Range:
      if (n < min || n > max) return fmt::format("accepts between {} and {} arg(s), received {}", min, max, n);
      break;
  }
  if (!valid.empty()) {
    for (const auto& a : args) {
      if (std::find(valid.begin(), valid.end(), a) == valid.end()) {
        std::string list;
        for (const auto& v : valid) list += (list.empty() ? "" : ", ") + v;
        return fmt::format("invalid argument \"{}\" for \"{}\" (want one of: {})", a, cmd.Path(), list);
      }
    }
  }
  return "";
}

// --- Invocation ---

Invocation::Invocation(const Command& cmd, std::vector<std::string> args) : cmd_(&cmd), args_(std::move(args)) {}

// Validation happens before the slot is touched, so a bad value leaves earlier values intact.
// Creating the slot through operator[] makes Changed true even when an empty slice value adds
// nothing.
void Invocation::Set(const Flag& flag, std::string value) {
  std::string why = ValidateValue(flag, value);
  if (!why.empty()) throw std::invalid_argument(why);
  auto& slot = values_[flag.name];
  if (flag.type == FlagType::StringSlice) {
    if (value.empty()) return;  // given, but empty: no elements
    // Splits on every comma, keeping empty pieces: "a,,b" gives "a", "", "b". Repeating the flag
    // appends to the same slot.
    size_t start = 0;
    while (true) {
      size_t comma = value.find(',', start);
      slot.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (flag.type == FlagType::StringArray) {
    // An array flag keeps each occurrence whole, commas included. Scalar flags below keep only the
    // last value given.
    slot.push_back(std::move(value));
  } else {
    slot.assign(1, std::move(value));
  }
}

// Name or type mismatches are mistakes in the calling code, not user errors, so they throw Error
// instead of ParseError. An Int request also accepts Int64 flags, and a slice request also accepts
// array flags.
const Flag& Invocation::Lookup(std::string_view name, FlagType want) const {
  const Flag* f = cmd_->FindFlag(name);
  if (f == nullptr) throw Error(fmt::format("command \"{}\" has no flag --{}", cmd_->Path(), name));
  bool ok = f->type == want || (want == FlagType::Int && f->type == FlagType::Int64) ||
            (want == FlagType::StringSlice && f->type == FlagType::StringArray);
  if (!ok) throw Error(fmt::format("flag --{} of \"{}\" is of another type", name, cmd_->Path()));
  return *f;
}

// Returns the last given value, or the default when the flag was never given or its slot is empty.
const std::string& Invocation::Raw(const Flag& flag) const {
  auto it = values_.find(flag.name);
  if (it != values_.end() && !it->second.empty()) return it->second.back();
  return flag.default_value;
}

bool Invocation::Bool(std::string_view name) const {
  bool b = false;
  // Values were validated in Set and defaults come from the factories, so a parse failure here
  // leaves b false.
  ParseBool(Raw(Lookup(name, FlagType::Bool)), &b);
  return b;
}
std::string Invocation::String(std::string_view name) const { return Raw(Lookup(name, FlagType::String)); }
int64_t Invocation::Int(std::string_view name) const {
  int64_t v = 0;
  ParseInt(Raw(Lookup(name, FlagType::Int)), &v);
  return v;
}
double Invocation::Float(std::string_view name) const {
  double d = 0;
  ParseFloat(Raw(Lookup(name, FlagType::Float)), &d);
  return d;
}
std::vector<std::string> Invocation::Strings(std::string_view name) const {
  const Flag& f = Lookup(name, FlagType::StringSlice);
  auto it = values_.find(f.name);
  // A present slot is returned even if empty, so "--x=" yields no elements while an absent flag
  // yields the split default.
  if (it != values_.end()) return it->second;
  std::vector<std::string> def;
  if (f.default_value.empty()) return def;
  if (f.type == FlagType::StringArray) return {f.default_value};
  size_t start = 0;
  while (true) {
    size_t comma = f.default_value.find(',', start);
    def.push_back(f.default_value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return def;
}
std::chrono::milliseconds Invocation::Duration(std::string_view name) const {
  long double ns = 0;
  const std::string& raw = Raw(Lookup(name, FlagType::Duration));
  if (!raw.empty()) ParseGoDuration(raw, &ns);
  // Truncates toward zero: "1500us" is 1.5e6 ns, which becomes 1 ms. An empty default gives 0 ms.
  return std::chrono::milliseconds(static_cast<int64_t>(std::trunc(ns / 1e6L)));
}
// True only if the flag appeared on the command line, even when it was set to the same value as
// its default.
bool Invocation::Changed(std::string_view name) const { return values_.find(name) != values_.end(); }

std::string Invocation::CheckRequiredFlags() const {
  std::string missing;
  // Checks AllFlags, so required persistent flags inherited from ancestors are enforced too.
  for (const Flag* f : cmd_->AllFlags()) {
    if (f->required && !Changed(f->name)) missing += (missing.empty() ? "\"" : ", \"") + f->name + "\"";
  }
  return missing.empty() ? "" : fmt::format("required flag(s) {} not set", missing);
}

// --- Command ---

Command& Command::Add(Command child) {
  // Moving the child into a new heap object changes its address, so each grandchild's parent
  // pointer is set to the new object. Otherwise those pointers would still point at the moved-from
  // temporary.
  auto owned = std::make_unique<Command>(std::move(child));
  owned->parent = this;
  for (auto& grandchild : owned->children) grandchild->parent = owned.get();
  children.push_back(std::move(owned));
  return *children.back();
}

std::string Command::Name() const {
  size_t space = use.find(' ');
  return use.substr(0, space);
}

std::string Command::Path() const { return parent ? parent->Path() + " " + Name() : Name(); }

bool Command::Available() const {
  // Hidden or deprecated commands never count, even if runnable. A non-runnable parent counts only
  // if some descendant does, so an empty group drops out of help and suggestions.
  if (hidden || !deprecated.empty()) return false;
  if (Runnable()) return true;
  for (const auto& c : children)
    if (c->Available()) return true;
  return false;
}

const Command* Command::Child(std::string_view name) const {
  for (const auto& c : children)
    if (c->Name() == name) return c.get();
  return nullptr;
}

Command* Command::Child(std::string_view name) {
  // Reuses the const search and removes constness, which is valid because this overload is reached
  // only through a non-const Command.
  return const_cast<Command*>(static_cast<const Command*>(this)->Child(name));
}

std::vector<const Command*> Command::SortedChildren() const {
  std::vector<const Command*> out;
  for (const auto& c : children) out.push_back(c.get());
  std::sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::vector<const Flag*> Command::AllFlags() const {
  std::vector<const Flag*> out;
  // Local flags come first and are not deduplicated among themselves. Persistent flags are then
  // added from this command upward, so the nearest declaration of a name wins.
  auto shadowed = [&](const Flag& f) {
    return std::any_of(out.begin(), out.end(), [&](const Flag* o) { return o->name == f.name; });
  };
  for (const auto& f : flags) out.push_back(&f);
  // A flag of a nearer command hides an inherited one of the same name.
  for (const Command* c = this; c != nullptr; c = c->parent)
    for (const auto& f : c->persistent_flags)
      if (!shadowed(f)) out.push_back(&f);
  return out;
}

const Flag* Command::FindFlag(std::string_view name) const {
  // Rebuilds AllFlags on every call. Because local flags come first, a local flag hides an
  // inherited one of the same name.
  for (const Flag* f : AllFlags())
    if (f->name == name) return f;
  return nullptr;
}

const Flag* Command::FindShorthand(char c) const {
  for (const Flag* f : AllFlags())
    if (f->shorthand == c) return f;
  return nullptr;
}

// --- Help ---

std::string HelpText(const Command& cmd) {
  // Sections are emitted in a fixed order: head text, Usage, command lists, Flags, Global Flags,
  // then the footer.
  std::string out;
  std::string head = TrimRight(cmd.long_help.empty() ? cmd.short_help : cmd.long_help);
  if (!head.empty()) out += head + "\n\n";

  std::vector<const Command*> listed;
  // The name column is at least 11 wide and grows to the longest child name, hidden children
  // included, so the padding is the same whichever children are listed.
  size_t pad = 11;
  const bool is_root = cmd.parent == nullptr;
  for (const Command* c : cmd.SortedChildren()) {
    pad = std::max(pad, c->Name().size());
    if (c->Available() || (is_root && IsHelpCommand(*c))) listed.push_back(c);
  }
  auto row = [&](const Command* c) {
    std::string name = c->Name();
    return "  " + name + std::string(pad - name.size(), ' ') + " " + c->short_help + "\n";
  };

  out += "Usage:\n";
  if (cmd.Runnable() || IsHelpCommand(cmd)) {
    std::string line = cmd.parent ? cmd.parent->Path() + " " + cmd.use : cmd.use;
    if (!cmd.hide_flags_in_use && line.find("[flags]") == std::string::npos) line += " [flags]";
    out += "  " + line + "\n";
  }
  // A second usage line appears only when some child is listed.
  if (!listed.empty()) out += "  " + cmd.Path() + " [command]\n";

  if (!listed.empty()) {
    if (cmd.groups.empty()) {
      out += "\nAvailable Commands:\n";
      for (const Command* c : listed) out += row(c);
    } else {
      for (const auto& g : cmd.groups) {
        out += "\n" + g.title + "\n";
        for (const Command* c : listed)
          if (c->group == g.id) out += row(c);
      }
      // Children whose group matches none of this command's groups are collected so they still
      // appear, under "Additional Commands".
      std::string extra;
      for (const Command* c : listed) {
        bool grouped = std::any_of(cmd.groups.begin(), cmd.groups.end(),
                                   [&](const HelpGroup& g) { return g.id == c->group; });
        if (!grouped) extra += row(c);
      }
      if (!extra.empty()) out += "\nAdditional Commands:\n" + extra;
    }
  }

  // Local copies carry per-command usage text. They are pushed by address, so they must outlive
  // the FlagUsages calls below, which they do as locals of this function.
  Flag help = kHelpFlag;
  help.usage = "help for " + cmd.Name();
  std::vector<const Flag*> local;
  for (const auto& f : cmd.flags) local.push_back(&f);
  for (const auto& f : cmd.persistent_flags) local.push_back(&f);
  local.push_back(&help);
  Flag version = kVersionFlag;
  version.usage = "version for " + cmd.Name();
  if (is_root && !cmd.version.empty()) local.push_back(&version);
  out += "\nFlags:\n" + FlagUsages(local);

  // Global Flags are the inherited flags whose names are not already shown as local, so a shadowed
  // ancestor flag is not listed twice.
  std::vector<const Flag*> inherited;
  for (const Flag* f : cmd.AllFlags()) {
    bool is_local = std::any_of(local.begin(), local.end(), [&](const Flag* l) { return l->name == f->name; });
    if (!is_local) inherited.push_back(f);
  }
  if (!inherited.empty()) out += "\nGlobal Flags:\n" + FlagUsages(inherited);

  if (!listed.empty())
    out += "\nUse \"" + cmd.Path() + " [command] --help\" for more information about a command.\n";
  return out;
}

// --- Parse ---

ParseResult Parse(const Command& root, const std::vector<std::string>& args) {
  const Command* cmd = &root;
  std::vector<std::string> rest = args;
  // Descent stops at the first word that is not a child's name. It also stops at any command with
  // flag parsing disabled, whose remaining words all become its arguments.
  while (!cmd->disable_flag_parsing) {
    size_t i = FirstCommandWord(*cmd, rest);
    if (i == std::string::npos) break;
    const Command* child = cmd->Child(rest[i]);
    if (child == nullptr) break;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    cmd = child;
  }

  ParseResult result;
  result.command = cmd;
  if (!cmd->deprecated.empty())
    result.notice = fmt::format("Command \"{}\" is deprecated, {}\n", cmd->Name(), cmd->deprecated);

  // In this mode flags are not interpreted. Only a first word of "-h" or "--help" asks for help,
  // and everything else, flags included, is passed to the command as arguments.
  if (cmd->disable_flag_parsing) {
    if (!rest.empty() && (rest[0] == "-h" || rest[0] == "--help")) {
      result.action = ParseResult::Action::Help;
      return result;
    }
    if (std::string err = cmd->args.Check(*cmd, rest); !err.empty()) throw ParseError{err, cmd};
    result.invocation = std::make_unique<Invocation>(*cmd, rest);
    return result;
  }

  auto inv = std::make_unique<Invocation>(*cmd, std::vector<std::string>{});
  std::vector<std::string> positional;
  bool help = false;
  bool version = false;
  // Converts Set's invalid_argument into a ParseError that names the value and the flag, for
  // example: invalid argument "x" for "--limit" flag: not an integer.
  auto set = [&](const Flag& f, std::string value) {
    try {
      inv->Set(f, value);
    } catch (const std::invalid_argument& e) {
      throw ParseError{fmt::format("invalid argument \"{}\" for \"{}\" flag: {}", value, FlagDisplayName(f), e.what()),
                       cmd};
    }
  };
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (a == "--") {
      positional.insert(positional.end(), rest.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest.end());
      break;
    }
    if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      size_t eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      bool has_value = eq != std::string::npos;
      std::string value = has_value ? a.substr(eq + 1) : "";
      // --help is accepted on every command, and --version only on root when root has a version.
      // Both are checked before FindFlag, and "=false" turns them back off.
      if (name == "help" || (name == "version" && cmd == &root && !root.version.empty())) {
        bool on = true;
        if (has_value && !ParseBool(value, &on))
          throw ParseError{fmt::format("invalid argument \"{}\" for \"--{}\" flag: not a boolean", value, name), cmd};
        (name == "help" ? help : version) = on;
        continue;
      }
      const Flag* f = cmd->FindFlag(name);
      if (f == nullptr) throw ParseError{"unknown flag: --" + name, cmd};
      // A bool long flag never consumes the next word, so a value must be attached with "=". Other
      // flags take "=value" or the next word.
      if (f->type == FlagType::Bool) {
        set(*f, has_value ? value : "true");
      } else if (has_value) {
        set(*f, value);
      } else if (i + 1 < rest.size()) {
        set(*f, rest[++i]);
      } else {
        throw ParseError{"flag needs an argument: --" + name, cmd};
      }
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      std::string shorts = a.substr(1);
      for (size_t j = 0; j < shorts.size(); ++j) {
        char c = shorts[j];
        const Flag* f = cmd->FindShorthand(c);
        // An unmatched 'h' means help unless a command defines its own -h.
        if (f == nullptr && c == 'h') {
          help = true;
          continue;
        }
        if (f == nullptr) throw ParseError{fmt::format("unknown shorthand flag: '{}' in -{}", c, shorts), cmd};
        if (f->type == FlagType::Bool) {
          // A bool shorthand takes a value only in the form "-v=false", which ends the cluster.
          // Otherwise it is set true and the next letter is read.
          if (j + 1 < shorts.size() && shorts[j + 1] == '=') {
            set(*f, shorts.substr(j + 2));
            break;
          }
          set(*f, "true");
          continue;
        }
        // A value-taking shorthand consumes the rest of its cluster ("-ofile" or "-o=file") or
        // else the next word, and always ends the cluster.
        if (j + 1 < shorts.size()) {
          std::string value = shorts.substr(j + 1);
          if (value[0] == '=') value.erase(0, 1);
          set(*f, value);
        } else if (i + 1 < rest.size()) {
          set(*f, rest[++i]);
        } else {
          throw ParseError{fmt::format("flag needs an argument: '{}' in -{}", c, shorts), cmd};
        }
        break;
      }
      continue;
    }
    // A lone "-" is a positional word, as are any words after "--".
    positional.push_back(a);
  }

  // Help wins over version, and both are answered before required flags or argument counts are
  // checked.
  if (help) {
    result.action = ParseResult::Action::Help;
    return result;
  }
  if (version) {
    result.action = ParseResult::Action::Version;
    return result;
  }
  // Each positional word walks from root, so "zov help ci plan" shows help for "ci plan". An
  // unknown word stops with an error instead of a partial match.
  if (IsHelpCommand(*cmd)) {
    const Command* target = &root;
    for (const auto& word : positional) {
      const Command* next = target->Child(word);
      if (next == nullptr) throw ParseError{fmt::format("unknown help topic \"{}\"", word), cmd};
      target = next;
    }
    result.command = target;
    result.action = ParseResult::Action::Help;
    return result;
  }
  if (!cmd->Runnable()) {
    // A non-runnable command with children treats its first word as a mistyped subcommand. Without
    // children, or without words, it shows help.
    if (!positional.empty() && !cmd->children.empty())
      throw ParseError{UnknownCommand(*cmd, positional[0]), cmd, true};
    result.action = ParseResult::Action::Help;
    return result;
  }
  // Required flags are not checked here; the Invocation exposes CheckRequiredFlags for that.
  if (std::string err = cmd->args.Check(*cmd, positional); !err.empty()) throw ParseError{err, cmd};
  inv->SetArgs(std::move(positional));
  result.invocation = std::move(inv);
  return result;
}

}  // namespace zov::cli
