// The graph database's schema: the base tables made when a database is new,
// the idempotent migrations run at every open, and the two schema texts that
// the command-line program applies on its own (init, and the temporary
// databases of CI plans and clones).
//
// There is no version table: every step is a CREATE ... IF NOT EXISTS or a
// change whose failure on an up-to-date database is expected and ignored.
#pragma once

#include <string_view>

#include "core/sqlite/sqlite.h"

namespace zov::engine::graph {

// Creates the base schema when the database has no `nodes` table, then runs
// every migration in order. Failures are not fatal (a read-only or full
// database still opens; the first write reports the problem): the expected
// "already exists" / "duplicate column" ones are dropped, any other is
// written as a debug line.
void Migrate(core::sqlite::Database& db);

// The schema routine's text: the base tables with `edges` declared under the
// key (src, type, dst, at). On a database that Open made it changes nothing.
extern const std::string_view CLISchemaSQL;

// The text that `init` applies: CLISchemaSQL's statements, then the
// authorship ranges table and its indexes.
extern const std::string_view CLIInitSchemaSQL;

}  // namespace zov::engine::graph
