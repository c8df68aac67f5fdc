// Line diff: the shortest edit script between two sequences (Myers, linear
// space), over interned lines or any sequence of integer tokens.
//
//   for (const DiffOp& op : DiffLines(old_text, new_text))
//     if (op.Kind == DiffOpKind::Insert) ... new_lines[op.BStart .. op.BStart + op.Count)
//
// Equal runs are as long as possible; a Delete run comes before the Insert
// run that replaces it. No semantic clean-up is applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zov {

enum class DiffOpKind { Equal, Delete, Insert };

// Equal: a[AStart, +Count) equals b[BStart, +Count). Delete: a[AStart, +Count)
// is gone (BStart is where b stands). Insert: b[BStart, +Count) is new (AStart
// is where a stands).
struct DiffOp {
  DiffOpKind Kind = DiffOpKind::Equal;
  size_t AStart = 0;
  size_t BStart = 0;
  size_t Count = 0;
  bool operator==(const DiffOp&) const = default;
};

// The edit script from a to b, consecutive ops of one kind merged.
std::vector<DiffOp> DiffSequences(std::span<const uint32_t> a, std::span<const uint32_t> b);

// For every element of a, the index of the element of b it is matched with
// by DiffSequences, or -1 when it is deleted.
std::vector<int64_t> MatchSequences(std::span<const uint32_t> a, std::span<const uint32_t> b);

// The lines of text, each with its line feed; a last line without one is a
// line too. Empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text);

// DiffSequences over the lines of a and b.
std::vector<DiffOp> DiffLines(std::string_view a, std::string_view b);

// Maps equal strings to equal small integers, counting from 0. The strings
// are viewed, not copied: they must outlive the interner.
class LineInterner {
 public:
  uint32_t Intern(std::string_view s);
  std::vector<uint32_t> InternAll(const std::vector<std::string_view>& lines);

 private:
  std::unordered_map<std::string_view, uint32_t> ids_;
};

}  // namespace zov
