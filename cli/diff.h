// `zov diff`: a base snapshot against a second snapshot or the working tree,
// as a semantic diff (default), a line patch, a diffstat or changed paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"

namespace zov::cli {

void RunDiff(Invocation& inv);

// The base and head references of the command line: no argument is the
// default base against the working tree; "a..b" is split into a and b when
// both are non-empty; an empty head means the working tree.
struct diffRefs {
  std::string base;
  std::string head;
};
diffRefs diffRefsFromArgs(const std::vector<std::string>& args, const std::string& workspace);

// One line of the diffstat.
struct statEntry {
  std::string path;
  int64_t insertions = 0;
  int64_t deletions = 0;
};

// The diffstat: " <path padded> | <bar>" per entry (paths past 50 bytes as
// "..." and their last 47), then the totals line.
std::string formatDiffStat(const std::vector<statEntry>& entries);

}  // namespace zov::cli
