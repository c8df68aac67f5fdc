/*
 * Shared helpers for commands that work in the zov data directory: opening the graph database and
 * applying its schema, loading module rules, keeping the current workspace name in a small file,
 * and resolving a reference to an ID.
 */
#include "cli/dbhelpers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "cli/app.h"
#include "cli/helpers.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "core/base/trim.h"
#include "engine/graph/schema.h"
#include "engine/ref/resolver.h"

namespace zov::cli {

namespace graph = engine::graph;
namespace modulematch = core::modulematch;
using lexpath::Join;

std::string modulesRulesPath;

graph::DB openDB() {
  struct stat st;
  // Only a missing directory gets the init hint; other stat failures fall through to Open.
  if (::stat(zovDir.c_str(), &st) != 0 && errno == ENOENT) throw Error("Zov not initialized. Run 'zov init' first");
  std::string path = Join(zovDir, "db.sqlite");
  debugf("opening database: {}", path);
  graph::DB db = graph::DB::Open(path, Join(zovDir, "objects"));
  debugf("database opened successfully");
  return db;
}

void applyDBSchema(graph::DB& db) {
  graph::Tx tx = db.BeginTx();
  tx.Exec(graph::CLISchemaSQL);
  tx.Commit();
}

modulematch::Matcher loadMatcher() {
  modulematch::Matcher m = modulematch::LoadRulesOrEmpty(modulesRulesPath);
  // A rules file that yields no modules counts as not loaded, so the fixed name zov.modules.yaml
  // in the working directory is tried next.
  if (!m.GetAllModules().empty()) {
    debugf("modules: loaded {} modules from {}", m.GetAllModules().size(), modulesRulesPath);
    return m;
  }
  m = modulematch::LoadRulesOrEmpty("zov.modules.yaml");
  debugf("modules: loaded {} modules from {}", m.GetAllModules().size(), "zov.modules.yaml");
  return m;
}

std::string getCurrentWorkspace() {
  std::optional<std::string> text = ReadFileIfExists(Join(zovDir, "workspace"));
  if (!text) return "";
  return std::string(TrimSpace(*text));
}

void setCurrentWorkspace(std::string_view name) {
  std::string path = Join(zovDir, "workspace");
  if (name.empty()) {
    // An empty name clears the workspace by deleting the file; the result of remove is ignored, so
    // a file that does not exist is not an error.
    std::remove(path.c_str());
    return;
  }
  // getCurrentWorkspace strips the trailing newline again with TrimSpace.
  WriteFileAtomic(path, std::string(name) + "\n", 0644);
}

std::string resolveID(graph::DB& db, std::string_view input, std::optional<std::string_view> want_kind) {
  engine::ref::ResolveResult r = engine::ref::Resolver(db).Resolve(input, want_kind);
  // An empty ID means no match and is reported as NotFoundError carrying the input as typed.
  if (r.ID.empty()) throw engine::ref::NotFoundError(std::string(input));
  return r.ID;
}

}  // namespace zov::cli
