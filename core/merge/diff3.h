// Three-way comparison of token sequences (diff3) and the line merge built on
// it, with the semantics of `git merge-file`: a change made on one side is
// taken, the same change on both sides is taken once, and changes that
// overlap or touch are a conflict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zov::core::merge {

// A run of the base O and the sides A and B. Stable runs are equal in all
// three (and of one length); the others hold what lies between two stable
// runs on each side.
struct Diff3Chunk {
  bool Stable = false;
  size_t OStart = 0, OEnd = 0;
  size_t AStart = 0, AEnd = 0;
  size_t BStart = 0, BEnd = 0;
};

std::vector<Diff3Chunk> Diff3(std::span<const uint32_t> o, std::span<const uint32_t> a,
                              std::span<const uint32_t> b);

struct LineMergeResult {
  bool Clean = true;
  std::string Text;        // the merged text when clean
  size_t ConflictCount = 0;  // regions changed differently on both sides
};

// Merges left and right against base line by line.
LineMergeResult LineMerge3(std::string_view base, std::string_view left, std::string_view right);

}  // namespace zov::core::merge
