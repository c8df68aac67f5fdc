// The ledger's text forms: the parse grammar, the file rendering and the
// model-facing block.
#include "engine/tasksmd/tasksmd.h"

#include <fmt/format.h>

#include "engine/tasksmd/text.h"

namespace zov::engine::tasksmd {

namespace {

// Render writes this line straight after the Backlog heading, and the parser ignores it when it
// meets it under Backlog outside an item.
constexpr std::string_view kParkedLine =
    "(parked — move an item back under ## Pending by hand to make it eligible again)";

// The preamble is one line with no line feed. FormatForPrompt's test splits the block at the first
// line feed and expects exactly 624 bytes, so editing this text changes that count.
constexpr std::string_view kPromptPreamble =
    "Workspace task ledger (TASKS.md). This file is authoritative for what is in flight and what is queued. "
    "If the user refers to \"the task\" or \"the next task\" without naming one, use this list. LEDGER HYGIENE: "
    "never rewrite or annotate a task's TEXT — no status notes, no \"(not found)\" parentheticals, no progress "
    "commentary inside the subject line; a transient observation written into a task becomes a permanent false "
    "claim every later agent repeats. Record outcomes by checking items off into ## Done (or adding genuinely "
    "new tasks). If a task cannot be done, leave its text untouched and say why in your reply to the user.";

// kNone is the state before the first recognised heading, and EndItem discards any item collected
// while in it.
enum class Section { kNone, kInProgress, kPending, kBacklog, kDone };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "Subject (YYYY-MM-DD)" into subject and date; anything else stays whole.
std::pair<std::string, std::string> SplitDoneSubject(std::string_view s) {
  // 13 is the length of " (YYYY-MM-DD)". For "Ship it (2024-05-01)", size is 20 and rfind(" (")
  // gives 7, which equals 20 - 13, so the subject is "Ship it" and the date is "2024-05-01".
  if (s.size() >= 13 && s.back() == ')') {
    size_t open = s.rfind(" (");
    if (open != std::string_view::npos && open == s.size() - 13) {
      std::string_view date = s.substr(open + 2, 10);
      bool ok = true;
      // Positions 4 and 7 must be dashes and the other eight must be digits. Only the shape is
      // checked: "9999-99-99" splits, but "(May 1)" and "Close(2024-05-01)", which has no space
      // before the parenthesis, stay whole.
      for (size_t i = 0; i < 10; ++i) ok = ok && (i == 4 || i == 7 ? date[i] == '-' : IsDigit(date[i]));
      if (ok) return {std::string(s.substr(0, open)), std::string(date)};
    }
  }
  return {std::string(s), {}};
}

// Pieces that are empty after trimming are dropped, so "a.go, , b.go" yields two files.
std::vector<std::string> SplitCSV(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  for (std::string_view piece : Split(s, ',')) {
    piece = TrimASCIISpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// substr clamps to s's length, so an s shorter than prefix simply compares unequal.
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The parser is a line state machine. section_ is the current heading, open_ marks an item being
// collected into item_ and body_, and EndItem files it into tasks_. Run moves tasks_ out, so each
// Parser serves one text.
class Parser {
 public:
  Tasks Run(std::string_view text) {
    // Split keeps empty pieces, so blank lines still reach Line. The final EndItem files an item
    // still open at the end of the text.
    for (std::string_view raw : Split(text, '\n')) Line(raw);
    EndItem();
    return std::move(tasks_);
  }

 private:
  void Line(std::string_view raw) {
    std::string_view t = TrimASCIISpace(raw);
    std::string l = Lower(t);
    // A heading must be the whole trimmed line, in any case. "## Pending:", "### Pending" and "##
    // Blocked" are not headings; as non-blank lines they only close the open item and keep the
    // current section.
    if (l == "## in progress" || l == "## pending" || l == "## backlog" || l == "## done") {
      EndItem();
      section_ = l == "## in progress" ? Section::kInProgress
                 : l == "## pending"   ? Section::kPending
                 : l == "## backlog"   ? Section::kBacklog
                                       : Section::kDone;
      return;
    }
    if (section_ == Section::kBacklog && !open_ && t == kParkedLine) return;
    // Items are recognised after trimming, so an indented "  - [ ] x" inside a body starts a new
    // item rather than adding a body line.
    if (HasPrefix(t, "- [ ]") || HasPrefix(t, "- [x]") || HasPrefix(t, "- [X]")) {
      EndItem();
      open_ = true;
      item_ = Task{};
      body_.clear();
      std::string_view rest = TrimASCIISpace(t.substr(5));
      // t[3] is the check mark. Only a checked item under Done has its trailing date split off, so
      // "- [ ] x (2024-05-01)" under Done keeps its whole subject.
      if (section_ == Section::kDone && t[3] != ' ') {
        std::tie(item_.Subject, item_.DoneDate) = SplitDoneSubject(rest);
      } else {
        item_.Subject = std::string(rest);
      }
      return;
    }
    // A body line needs two leading spaces in the untrimmed line. Those two are cut, and EndItem
    // trims the rest. Blank lines inside an item are skipped without closing it.
    if (open_ && HasPrefix(raw, "  ")) {
      if (!t.empty()) body_.emplace_back(raw.substr(2));
      return;
    }
    // Any other non-blank line, such as unindented text, closes the item. Indented lines after it
    // then belong to no item.
    if (!t.empty()) EndItem();
  }

  // EndItem sorts the collected lines by case-insensitive prefix into Files, Acceptance and
  // provenance. It trims the remaining lines and joins them with "\n" into Body. A repeated Files
  // or Acceptance line replaces the earlier one.
  void EndItem() {
    if (!open_) return;
    open_ = false;
    std::string body;
    bool first = true;
    for (const auto& line : body_) {
      std::string_view t = TrimASCIISpace(line);
      std::string l = Lower(t);
      if (HasPrefix(l, "files:")) {
        item_.Files = SplitCSV(TrimASCIISpace(t.substr(6)));
      } else if (HasPrefix(l, "acceptance:")) {
        item_.Acceptance = std::string(TrimASCIISpace(t.substr(11)));
      } else if (HasPrefix(l, "provenance:")) {
        for (std::string_view word : Fields(t.substr(11))) {
          size_t eq = word.find('=');
          // Words without "=" or with an empty value are skipped, so "stray" and "KIND=" change
          // nothing; keys other than the three named ones are ignored.
          if (eq == std::string_view::npos || eq + 1 == word.size()) continue;
          std::string key = Lower(word.substr(0, eq));
          std::string value(word.substr(eq + 1));
          if (key == "created") item_.CreatedAt = value;
          if (key == "origin") item_.Origin = value;
          if (key == "kind") item_.Kind = value;
        }
      } else {
        if (!first) body.push_back('\n');
        body.append(t);
        first = false;
      }
    }
    item_.Body = std::move(body);
    // An item with an empty subject ("- [ ]"), or one found before any heading, is dropped
    // together with its body.
    if (item_.Subject.empty() || section_ == Section::kNone) return;
    std::vector<Task>* list = section_ == Section::kInProgress ? &tasks_.InProgress
                              : section_ == Section::kPending  ? &tasks_.Pending
                              : section_ == Section::kBacklog  ? &tasks_.Backlog
                                                               : &tasks_.Done;
    list->push_back(std::move(item_));
  }

  Tasks tasks_;
  Section section_ = Section::kNone;
  bool open_ = false;
  Task item_;
  std::vector<std::string> body_;
};

std::string_view TrimTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// Writes one item in the grammar Parse reads, in the order provenance, Files, Acceptance, body.
// Done items get "[x]" and the date but no Provenance line, so their provenance does not survive a
// round trip. An empty body line is written as "  ", which Parse drops.
void WriteDiskTask(std::string& out, const Task& t, bool done) {
  if (done) {
    out += "- [x] " + t.Subject;
    if (!t.DoneDate.empty()) out += fmt::format(" ({})", t.DoneDate);
    out += "\n";
  } else {
    out += "- [ ] " + t.Subject + "\n";
    if (t.HasProvenance()) {
      std::vector<std::string> words;
      if (!t.CreatedAt.empty()) words.push_back("created=" + t.CreatedAt);
      if (!t.Origin.empty()) words.push_back("origin=" + t.Origin);
      if (!t.Kind.empty()) words.push_back("kind=" + t.Kind);
      out += "  Provenance: " + Join(words, " ") + "\n";
    }
  }
  if (!t.Files.empty()) out += "  Files: " + Join(t.Files, ", ") + "\n";
  if (!t.Acceptance.empty()) out += "  Acceptance: " + t.Acceptance + "\n";
  if (!t.Body.empty()) {
    for (std::string_view line : Split(TrimTrailingNewlines(t.Body), '\n')) {
      out += "  ";
      out.append(line);
      out += "\n";
    }
  }
}

// Ends the subject line the caller began, then writes Files, Acceptance and the body lines under
// indent. Provenance and the done date never reach the prompt.
void WriteTaskBody(std::string& out, const Task& t, std::string_view indent) {
  out += "\n";
  if (!t.Files.empty()) out += fmt::format("{}Files: {}\n", indent, Join(t.Files, ", "));
  if (!t.Acceptance.empty()) out += fmt::format("{}Acceptance: {}\n", indent, t.Acceptance);
  if (!t.Body.empty()) {
    for (std::string_view line : Split(TrimTrailingNewlines(t.Body), '\n')) out += fmt::format("{}{}\n", indent, line);
  }
}

}  // namespace

Tasks Parse(std::string_view text) { return Parser().Run(text); }

// The In progress, Pending and Done headings are always written, even when empty. Backlog appears
// only when it has items, followed by kParkedLine.
std::string Render(const Tasks& tasks) {
  std::string out = "# Tasks\n\n## In progress\n";
  for (const auto& t : tasks.InProgress) WriteDiskTask(out, t, false);
  out += "\n## Pending\n";
  for (const auto& t : tasks.Pending) WriteDiskTask(out, t, false);
  if (!tasks.Backlog.empty()) {
    out += "\n## Backlog\n";
    out.append(kParkedLine);
    out += "\n";
    for (const auto& t : tasks.Backlog) WriteDiskTask(out, t, false);
  }
  out += "\n## Done\n";
  for (const auto& t : tasks.Done) WriteDiskTask(out, t, true);
  return out;
}

// In-progress items are "- " bullets with details indented by two spaces. Pending items are
// numbered from 1 with three spaces of indent, so details line up under the text after "1. ".
std::string Tasks::FormatForPrompt() const {
  if (InProgress.empty() && Pending.empty()) return "";
  std::string out(kPromptPreamble);
  if (!InProgress.empty()) {
    out += "\n\n## In progress\n";
    for (const auto& t : InProgress) {
      out += "- " + t.Subject;
      WriteTaskBody(out, t, "  ");
    }
  }
  if (!Pending.empty()) {
    out += "\n\n## Pending\n";
    for (size_t i = 0; i < Pending.size(); ++i) {
      out += fmt::format("{}. {}", i + 1, Pending[i].Subject);
      WriteTaskBody(out, Pending[i], "   ");
    }
  }
  // Cutting trailing line feeds keeps the promise that the block never ends with one, even when a
  // body ended in "\n".
  out.resize(TrimTrailingNewlines(out).size());
  return out;
}

}  // namespace zov::engine::tasksmd
