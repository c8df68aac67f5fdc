// How commands reach the project's semantic history: the graph database in
// zovDir, the module rules, the current workspace and typed identifiers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/modulematch/modulematch.h"
#include "engine/graph/db.h"

namespace zov::cli {

// rules/modules.yaml under the data directory as resolved at start; set once
// by Main and not recomputed when zovDir changes.
extern std::string modulesRulesPath;

// The graph database db.sqlite (objects beside it) in zovDir. A missing data
// directory fails with "Zov not initialized. Run 'zov init' first".
engine::graph::DB openDB();

// Runs the short schema text in one transaction on a freshly made database.
void applyDBSchema(engine::graph::DB& db);

// The module rules of modulesRulesPath; when those hold no module, the rules
// of zov.modules.yaml in the working directory (empty when missing). Read and
// parse errors are returned as they are.
core::modulematch::Matcher loadMatcher();

// The current workspace's name, or "" when there is none.
std::string getCurrentWorkspace();
// Writes name + "\n" to zovDir/workspace; an empty name removes the file.
void setCurrentWorkspace(std::string_view name);

// The raw node id that a typed text names (id, slug, ref, selector or prefix
// of 8+ hex digits), of want_kind when given. Errors are the resolver's
// ("not found: %s", "ambiguous prefix ...", "expected %s but found %s").
std::string resolveID(engine::graph::DB& db, std::string_view input,
                      std::optional<std::string_view> want_kind = std::nullopt);

}  // namespace zov::cli
