// The unified printer: the line diff of two texts as coloured hunks in the
// manner of `git diff`, for `diff --patch` and the review view.
//
//   showUnifiedDiff(std::cout, old_text, new_text);
//   // ESC[36m@@ -2,1 +2,1 @@ESC[0m
//   // ESC[31m-b ESC[0m
//   // ESC[32m+c ESC[0m
//
// A hunk starts at its first changed line, without leading context, and
// ends with three lines of context when more than six equal lines follow;
// changes at most six equal lines apart share a hunk. Colours are always
// written.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/linediff/linediff.h"

namespace zov::core::linediff {

struct Hunk {
  int64_t oldStart = 0;  // first old line of the hunk, from 1
  int64_t oldCount = 0;  // old lines in it: deleted and context
  int64_t newStart = 0;
  int64_t newCount = 0;  // new lines in it: inserted and context
  std::vector<std::string> lines;  // prefixed and coloured, without line feeds
};

// The hunks of a line diff.
std::vector<Hunk> UnifiedHunks(const std::vector<Diff>& diffs);

// Prints the hunks of LineDiff(before, after); when there are none but the
// line counts differ, the single header "@@ -1,<old> +1,<new> @@". Never
// fails (a failing stream is the caller's to check).
void showUnifiedDiff(std::ostream& out, std::string_view before, std::string_view after);

// The lines of a text as the printer counts them: the pieces between line
// feeds, so "a\n" has two and "" one.
int64_t CountPieces(std::string_view text);

}  // namespace zov::core::linediff
