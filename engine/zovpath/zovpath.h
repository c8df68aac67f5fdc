// Where a project keeps its data: graph database, objects, caches, agent
// records and settings all live in one data directory.
//
//   Resolve("/repo")            // "/repo/.zov", or "/repo/.git/zov" when only .git exists
//   NeedsGitignore("/repo/.zov") // true: the caller lists ".zov" in .gitignore
//
// Both are pure functions of the environment and the file system: they never
// create, move or fail.
#pragma once

#include <string>
#include <string_view>

namespace zov::engine::zovpath {

// The data directory of the project at root. The first rule that applies:
//   1. ZOV_DIR when set and non-empty, returned unchanged (not joined, cleaned
//      or made absolute; it need not exist);
//   2. <root>/.zov when that is a directory (symbolic links followed);
//   3. <root>/.git/zov when <root>/.git is a directory;
//   4. <root>/.zov.
// Paths of rules 2-4 are joined and cleaned lexically; an empty root gives ".zov".
std::string Resolve(std::string_view root);

// False exactly when the parent directory of dir is named ".git" (byte for
// byte): a data directory inside git's own metadata needs no .gitignore entry.
bool NeedsGitignore(std::string_view dir);

}  // namespace zov::engine::zovpath
