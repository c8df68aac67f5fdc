// Line diff with semantic clean-up, in the manner of diff-match-patch's line
// mode: every distinct line (with its line feed) becomes one symbol, the two
// symbol sequences are compared with Myers' algorithm under a deadline, and
// small equalities are folded into the changes around them so that the
// result reads as a person would describe the change.
//
//   for (const Diff& d : LineDiff(before, after))
//     if (d.Kind == Op::Insert) ...   // d.Text is one or more whole lines
//
// Every operation's text is made of whole lines of its side (the last line of
// a text may lack its line feed); the clean-up moves and merges whole lines
// only. Deleting the texts of the Delete and Equal operations in order gives
// the first text, of the Insert and Equal operations the second.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zov::core::linediff {

enum class Op { Equal, Delete, Insert };

struct Diff {
  Op Kind = Op::Equal;
  std::string Text;
  bool operator==(const Diff&) const = default;
};

// The operations that turn a into b. When the comparison runs past the time
// limit it settles for a coarser (still correct) script.
std::vector<Diff> LineDiff(std::string_view a, std::string_view b,
                           std::chrono::milliseconds time_limit = std::chrono::seconds(1));

// The same without the semantic clean-up: a shortest edit script, adjacent
// operations of one kind merged. For tests and callers that want it raw.
std::vector<Diff> LineDiffRaw(std::string_view a, std::string_view b,
                              std::chrono::milliseconds time_limit = std::chrono::seconds(1));

}  // namespace zov::core::linediff
