/*
 * Turns a LineDiff script into git-style hunks and prints them. UnifiedHunks walks the operations
 * once, keeping the current 1-based line number of each text. A Delete or Insert opens a hunk when
 * none is open. An Equal after an open hunk either becomes context in full, when it has six lines
 * or fewer, or adds three lines and closes the hunk. showUnifiedDiff prints a cyan header before
 * each hunk's lines.
 */
#include "core/linediff/unified.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace zov::core::linediff {

namespace {

constexpr int64_t kContext = 3;

std::vector<std::string_view> OpLines(std::string_view text) {
  // A trailing line feed ends the last line rather than starting an empty one: "a\nb\n" and "a\nb"
  // both give {"a","b"}, and "\n" gives {""}.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

int64_t CountPieces(std::string_view text) { return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1; }

std::vector<Hunk> UnifiedHunks(const std::vector<Diff>& diffs) {
  std::vector<Hunk> hunks;
  std::optional<Hunk> open;
  int64_t old_line = 1, new_line = 1;
  auto start = [&] {
    // The line numbers are captured at the first change, so a hunk carries no leading context.
    if (!open) open = Hunk{.oldStart = old_line, .newStart = new_line};
  };
  for (const Diff& d : diffs) {
    if (d.Text.empty()) continue;
    std::vector<std::string_view> lines = OpLines(d.Text);
    const auto n = static_cast<int64_t>(lines.size());
    switch (d.Kind) {
      case Op::Delete:
        start();
        for (auto l : lines) open->lines.push_back(fmt::format("\033[31m-{}\033[0m", l));
        open->oldCount += n;
        old_line += n;
        break;
      case Op::Insert:
        start();
        for (auto l : lines) open->lines.push_back(fmt::format("\033[32m+{}\033[0m", l));
        open->newCount += n;
        new_line += n;
        break;
      case Op::Equal:
        if (open) {
          // Example: a 10-line equality after a change adds 3 context lines and closes the hunk,
          // while a 6-line equality is kept whole and the hunk stays open for the next change.
          int64_t take = n > 2 * kContext ? kContext : n;
          for (int64_t i = 0; i < take; ++i) open->lines.push_back(fmt::format(" {}", lines[static_cast<size_t>(i)]));
          open->oldCount += take;
          open->newCount += take;
          if (n > 2 * kContext) {
            hunks.push_back(std::move(*open));
            open.reset();
          }
        }
        // The counters advance by the whole equality, including lines left out of every hunk, so
        // later hunks keep their true positions.
        old_line += n;
        new_line += n;
        break;
    }
  }
  if (open) hunks.push_back(std::move(*open));
  return hunks;
}

void showUnifiedDiff(std::ostream& out, std::string_view before, std::string_view after) {
  std::vector<Hunk> hunks = UnifiedHunks(LineDiff(before, after));
  for (const Hunk& h : hunks) {
    out << fmt::format("\033[36m@@ -{},{} +{},{} @@\033[0m\n", h.oldStart, h.oldCount, h.newStart, h.newCount);
    for (const auto& line : h.lines) out << line << '\n';
  }
  if (hunks.empty()) {
    int64_t old_count = CountPieces(before), new_count = CountPieces(after);
    if (old_count != new_count) out << fmt::format("\033[36m@@ -1,{} +1,{} @@\033[0m\n", old_count, new_count);
  }
}

}  // namespace zov::core::linediff
