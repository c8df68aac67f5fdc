// The output forms of a SemanticDiff: text with or without ANSI colours,
// indented JSON, a compact list and a one-line statistic.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/trim.h"
#include "core/base/utf8.h"
#include "core/diff/diff.h"
#include "core/diff/internal.h"

namespace zov::core::diff {

namespace internal {

// Collapses each run of white space to one space, drops white space at both ends and limits the
// result to 60 bytes. For example, "  42  " gives "42": the leading spaces come before any output,
// and the trailing ones only set pending_space, which is written only before a later non-space
// character.
std::string truncateValue(std::string_view value) {
  // Runs of white space (Unicode's, line feeds among them) become single
  // spaces; a character is white space when TrimSpace removes it whole.
  std::string out;
  bool pending_space = false;
  for (size_t i = 0; i < value.size();) {
    // Steps over whole UTF-8 sequences so multi-byte white space is tested as one character. A
    // length of 0 is taken as one byte so the loop always advances.
    size_t n = UTF8SequenceLength(value, i);
    if (n == 0) n = 1;
    std::string_view ch = value.substr(i, n);
    i += n;
    if (TrimSpace(ch).empty()) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(ch);
  }
  // Strings of up to 60 bytes come back whole. Longer ones keep at most 57 bytes plus "...", 60 in
  // all. CutUTF8 keeps characters whole, so 56 ASCII bytes followed by a 2-byte character are cut
  // to 56.
  if (out.size() <= 60) return out;
  std::string cut(CutUTF8(out, 57));
  cut += "...";
  return cut;
}

}  // namespace internal

namespace {

using internal::truncateValue;

// ANSI escape sequences; every coloured span is closed with kReset.
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

// Puts a start code before the text and the reset code after it, so the style never carries into
// the text that follows.
std::string wrap(std::string_view code, std::string_view text) {
  std::string out(code);
  out.append(text);
  out.append(kReset);
  return out;
}

std::string ansiBold(std::string_view text) { return wrap(kBold, text); }
std::string ansiDim(std::string_view text) { return wrap(kDim, text); }

// Maps an action to its one-character marker. Any other action, the empty one included, gets the
// empty string and therefore no colour.
std::string_view getActionChar(std::string_view action) {
  if (action == ActionAdded) return "+";
  if (action == ActionRemoved) return "-";
  if (action == ActionModified) return "~";
  return "";
}

// The colour is chosen from the marker rather than the action, so callers that already hold the
// marker can pass it directly.
std::string_view actionColor(std::string_view ch) {
  if (ch == "+") return kGreen;
  if (ch == "-") return kRed;
  if (ch == "~") return kYellow;
  return "";
}

std::string colorizeAction(std::string_view ch, std::string_view text) {
  std::string_view color = actionColor(ch);
  return color.empty() ? std::string(text) : wrap(color, text);
}

// The colour ends before the line's trailing line feeds.
std::string colorizeLine(std::string_view ch, std::string_view line) {
  std::string_view color = actionColor(ch);
  if (color.empty()) return std::string(line);
  size_t end = line.size();
  while (end > 0 && line[end - 1] == '\n') --end;
  return wrap(color, line.substr(0, end)) + std::string(line.substr(end));
}

// In colour mode a zero count is dimmed whatever its action, and a non-zero count takes its
// action's colour.
std::string countLabel(int64_t count, std::string_view word, std::string_view ch, bool color) {
  std::string label = fmt::format("{} {}", count, word);
  if (!color) return label;
  return count == 0 ? ansiDim(label) : colorizeAction(ch, label);
}

// Variable units are shown as "var"; every other kind is printed as it is.
std::string_view formatKind(std::string_view kind) { return kind == UnitVariable ? "var" : kind; }

// Appends one indented unit line to the caller's string per call. It holds a reference, so it must
// not outlive out. Added and removed lines are coloured whole, while modified lines colour only
// the "~" marker.
class UnitLines {
 public:
  UnitLines(std::string& out, bool color) : out_(out), color_(color) {}

  void added(std::string_view text) {
    std::string line = fmt::format("  + {}\n", text);
    out_ += color_ ? colorizeLine("+", line) : line;
  }
  void removed(std::string_view text) {
    std::string line = fmt::format("  - {}\n", text);
    out_ += color_ ? colorizeLine("-", line) : line;
  }
  void modified(std::string_view text) {
    out_ += fmt::format("  {} {}\n", color_ ? colorizeAction("~", "~") : "~", text);
  }
  // Any action that is neither added nor removed, the empty one included, prints as modified.
  void byAction(std::string_view action, std::string_view text) {
    if (action == ActionAdded) {
      added(text);
    } else if (action == ActionRemoved) {
      removed(text);
    } else {
      modified(text);
    }
  }

 private:
  std::string& out_;
  bool color_;
};

// Chooses a rendering by unit kind. A modified function or method with differing signatures shows
// both, variables and keys show both values, and SQL columns show their column text. When that
// detail is missing, the line falls back to "kind name" or the key; for example, a modified
// function whose BeforeSig equals AfterSig prints as "~ function name".
void formatUnitWithColor(std::string& out, const UnitDiff& u, bool color) {
  UnitLines lines(out, color);
  std::string label = fmt::format("{} {}", formatKind(u.Kind), u.Name);
  const bool modified = u.Action == ActionModified;
  if (u.Kind == "function" || u.Kind == "method") {
    if (modified && u.BeforeSig != u.AfterSig) {
      lines.removed(u.BeforeSig);
      lines.added(u.AfterSig);
    } else if (u.Action == ActionAdded) {
      // An added or removed function without a signature shows its kind and name instead.
      lines.added(u.AfterSig.empty() ? label : u.AfterSig);
    } else if (u.Action == ActionRemoved) {
      lines.removed(u.BeforeSig.empty() ? label : u.BeforeSig);
    } else {
      lines.modified(label);
    }
  } else if (u.Kind == "variable" || u.Kind == "const") {
    // Both values are shortened by truncateValue. A modified variable whose values match prints as
    // a plain modified label.
    if (modified && u.Before != u.After) {
      lines.removed(fmt::format("{} = {}", u.Name, truncateValue(u.Before)));
      lines.added(fmt::format("{} = {}", u.Name, truncateValue(u.After)));
    } else {
      lines.byAction(u.Action, label);
    }
  } else if (u.Kind == UnitJSONKey || u.Kind == UnitYAMLKey) {
    // The full dotted Path is preferred over Name, so a key named port under server prints as
    // server.port.
    const std::string& key = u.Path.empty() ? u.Name : u.Path;
    // Both values must be present. A modified key without them prints only the key after the ~
    // marker.
    if (modified && !u.Before.empty() && !u.After.empty()) {
      lines.removed(fmt::format("{}: {}", key, truncateValue(u.Before)));
      lines.added(fmt::format("{}: {}", key, truncateValue(u.After)));
    } else {
      lines.byAction(u.Action, key);
    }
  } else if (u.Kind == UnitSQLTable) {
    lines.byAction(u.Action, fmt::format("table {}", u.Name));
  } else if (u.Kind == UnitSQLColumn) {
    // A modified column always prints two lines, even when Before or After is empty.
    if (modified) {
      lines.removed(fmt::format("{} {}", u.Path, truncateValue(u.Before)));
      lines.added(fmt::format("{} {}", u.Path, truncateValue(u.After)));
    } else {
      // Added and removed columns show After when it is set and Before otherwise, as ": value"
      // after the path.
      std::string value = !u.After.empty()    ? ": " + truncateValue(u.After)
                          : !u.Before.empty() ? ": " + truncateValue(u.Before)
                                              : "";
      lines.byAction(u.Action, u.Path + value);
    }
  } else {
    lines.byAction(u.Action, label);
  }
}

// Writes a header per file (marker and path), then its unit lines, then a blank line only if the
// file had units. A file with an unknown action gets an empty marker, so its header starts with a
// space.
std::string formatText(const SemanticDiff& d, bool color) {
  std::string out;
  for (const FileDiff& f : d.Files) {
    std::string_view ch = getActionChar(f.Action);
    if (color) {
      out += fmt::format("{} {}\n", colorizeAction(ch, ch), ansiBold(f.Path));
    } else {
      out += fmt::format("{} {}\n", ch, f.Path);
    }
    for (const UnitDiff& u : f.Units) formatUnitWithColor(out, u, color);
    if (!f.Units.empty()) out += "\n";
  }
  const DiffSummary& s = d.Summary;
  // The summary reads only the stored Summary, not Files, and only file counts bring it out; unit
  // counts alone print nothing. The second line is indented by nine spaces to line up under the
  // text after "Summary:".
  if (s.FilesAdded > 0 || s.FilesModified > 0 || s.FilesRemoved > 0) {
    out += fmt::format("\n{} {} files ({}, {}, {})\n", color ? ansiBold("Summary:") : "Summary:",
                       s.FilesAdded + s.FilesModified + s.FilesRemoved,
                       countLabel(s.FilesAdded, "added", "+", color),
                       countLabel(s.FilesModified, "modified", "~", color),
                       countLabel(s.FilesRemoved, "removed", "-", color));
    out += fmt::format("         {} units ({}, {}, {})\n", s.UnitsAdded + s.UnitsModified + s.UnitsRemoved,
                       countLabel(s.UnitsAdded, "added", "+", color),
                       countLabel(s.UnitsModified, "modified", "~", color),
                       countLabel(s.UnitsRemoved, "removed", "-", color));
  }
  return out;
}

// Empty strings and a missing range are left out. ordered_json keeps keys in insertion order, so
// the output follows the order of these assignments.
nlohmann::ordered_json toJSON(const UnitDiff& u) {
  nlohmann::ordered_json j;
  j["kind"] = u.Kind;
  j["name"] = u.Name;
  if (!u.Path.empty()) j["path"] = u.Path;
  j["action"] = u.Action;
  if (!u.Before.empty()) j["before"] = u.Before;
  if (!u.After.empty()) j["after"] = u.After;
  if (!u.BeforeSig.empty()) j["beforeSig"] = u.BeforeSig;
  if (!u.AfterSig.empty()) j["afterSig"] = u.AfterSig;
  if (u.Range) {
    j["range"] = nlohmann::ordered_json{{"startLine", u.Range->StartLine},
                                        {"startCol", u.Range->StartCol},
                                        {"endLine", u.Range->EndLine},
                                        {"endCol", u.Range->EndCol}};
  }
  if (!u.ChangeType.empty()) j["changeType"] = u.ChangeType;
  return j;
}

nlohmann::ordered_json toJSON(const FileDiff& f) {
  nlohmann::ordered_json j;
  j["path"] = f.Path;
  j["action"] = f.Action;
  if (!f.Lang.empty()) j["lang"] = f.Lang;
  if (!f.Units.empty()) {
    auto units = nlohmann::ordered_json::array();
    for (const UnitDiff& u : f.Units) units.push_back(toJSON(u));
    j["units"] = std::move(units);
  }
  if (f.Binary) j["binary"] = true;
  // Sizes of 0 are omitted, so an absent side and an empty file look the same in the JSON.
  if (f.OldSize != 0) j["oldSize"] = f.OldSize;
  if (f.NewSize != 0) j["newSize"] = f.NewSize;
  return j;
}

}  // namespace

std::string SemanticDiff::FormatText() const { return formatText(*this, false); }

std::string SemanticDiff::FormatTextColor() const { return formatText(*this, true); }

std::string SemanticDiff::FormatJSON() const {
  nlohmann::ordered_json j;
  // Base and Head are omitted when empty, while summary is always written.
  if (!Base.empty()) j["base"] = Base;
  if (!Head.empty()) j["head"] = Head;
  // A diff to which no file was ever added has no list at all.
  if (Files.empty()) {
    j["files"] = nullptr;
  } else {
    auto files = nlohmann::ordered_json::array();
    for (const FileDiff& f : Files) files.push_back(toJSON(f));
    j["files"] = std::move(files);
  }
  j["summary"] = nlohmann::ordered_json{{"filesAdded", Summary.FilesAdded},       {"filesModified", Summary.FilesModified},
                                        {"filesRemoved", Summary.FilesRemoved},   {"unitsAdded", Summary.UnitsAdded},
                                        {"unitsModified", Summary.UnitsModified}, {"unitsRemoved", Summary.UnitsRemoved}};
  return IndentedJSON(j);
}

// Writes one line per unit as "marker path:key", using the unit's Path when it is set, or a single
// line for a file without units. Lines are joined by line feeds with none after the last. An
// unknown action is shown as a space so the text stays aligned.
std::string SemanticDiff::FormatCompact() const {
  std::string out;
  auto line = [&](std::string_view action, std::string_view text) {
    if (!out.empty()) out += "\n";
    std::string_view ch = getActionChar(action);
    out += fmt::format("{} {}", ch.empty() ? " " : ch, text);
  };
  for (const FileDiff& f : Files) {
    if (f.Units.empty()) {
      line(f.Action, f.Path);
      continue;
    }
    for (const UnitDiff& u : f.Units) line(u.Action, f.Path + ":" + (u.Path.empty() ? u.Name : u.Path));
  }
  return out;
}

// Reports the stored Summary as it is, without recounting Files, so every count is 0 before
// ComputeSummary has run.
std::string SemanticDiff::FormatStats() const {
  const DiffSummary& s = Summary;
  return fmt::format("{} files changed ({}+, {}~, {}-), {} units ({}+, {}~, {}-)",
                     s.FilesAdded + s.FilesModified + s.FilesRemoved, s.FilesAdded, s.FilesModified,
                     s.FilesRemoved, s.UnitsAdded + s.UnitsModified + s.UnitsRemoved, s.UnitsAdded,
                     s.UnitsModified, s.UnitsRemoved);
}

}  // namespace zov::core::diff
