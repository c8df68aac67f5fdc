// Helpers shared by the files of this package; not part of its interface.
#pragma once

#include <string>
#include <vector>

#include "engine/projects/projects.h"

namespace zov::engine::projects::internal {

// The data directory of a project root: $ZOV_DIR when set and non-empty
// (unchanged), else <root>/.zov when a directory, else <root>/.git/zov when
// .git is a directory, else <root>/.zov. Creates nothing.
std::string ResolveDataDir(const std::string& root);

bool EntryExists(const std::string& path);  // any entry, links not followed
bool PathExists(const std::string& path);   // links followed
bool IsDir(const std::string& path);        // links followed

// Pinned first, then by name in byte order; stable.
void SortProjects(std::vector<Project>& projects);

std::string TrimSpace(const std::string& s);

}  // namespace zov::engine::projects::internal
