// The full-text index's side of snapshot creation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zov::engine::snapshot {

// The name of the repository directory that holds the object directory:
// <root>/.zov/objects and <root>/.git/zov/objects both give <root>'s name.
std::string ftsProject(const std::string& objects_dir);

// Whether syncing the index would change nothing: no candidate carries
// content to index, and the candidates' paths are the indexed ones
// (`indexed` sorted, each once).
bool textIndexInStep(const std::vector<std::string_view>& candidates, bool any_content,
                     const std::vector<std::string_view>& indexed);

}  // namespace zov::engine::snapshot
