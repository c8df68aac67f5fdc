// Answers about the git repository in the working directory read from its
// files instead of a git run (a process start each), in the one case where
// they are certain: `.git` here is the repository's own directory, nothing in
// the environment points git elsewhere, and no configuration file git reads
// holds anything that may change the answer. Each function gives none when in
// doubt, and the caller asks git.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zov::cli {

// The absolute path of `.git` in the working directory when the repository
// there is plain in the sense above.
std::optional<std::string> plainGitDir();

// What `git rev-parse --abbrev-ref HEAD` prints in the plain repository whose
// `.git` is git_dir: "HEAD" when detached, else the branch's short name. None
// for an unborn branch, a symbolic branch, or a short name that other refs
// could make ambiguous.
std::optional<std::string> plainAbbrevHead(const std::string& git_dir);

// Whether a configuration text may change what git answers for a plain
// repository: core.hooksPath, an include (which may bring anything),
// core.worktree, a repository extension, or core.bare set to anything but
// false.
bool gitConfigInDoubt(std::string_view text);

}  // namespace zov::cli
