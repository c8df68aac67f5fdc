/*
 * Creates and upgrades the graph database's SQLite schema. Migrate looks in sqlite_master for a
 * `nodes` table and runs the base schema text only when that table is absent. It then runs every
 * kMigrations entry in array order through RunIgnoring. RunIgnoring executes one text and drops
 * errors whose message says "already exists" or "duplicate column", writing any other as a debug
 * line and going on. Because a repeated step either does nothing or fails with one of those
 * messages, Migrate can run on every open. The two CLI texts are exported for callers to apply
 * themselves; Migrate never uses them.
 */
#include "engine/graph/schema.h"

#include <exception>
#include <string>

#include "core/base/debuglog.h"

namespace zov::engine::graph {

namespace {

// Runs as one Exec call, and only on a database with no `nodes` table. A database that already has
// that table gets new objects only through kMigrations, never from this text. Here `edges` is
// keyed by (src, type, dst), so two edges that differ only in `at` cannot both be stored.
constexpr std::string_view kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS nodes (
  id BLOB PRIMARY KEY,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS nodes_kind ON nodes(kind);
CREATE INDEX IF NOT EXISTS nodes_created_at ON nodes(created_at);
CREATE TABLE IF NOT EXISTS edges (
  src BLOB NOT NULL,
  type TEXT NOT NULL,
  dst BLOB NOT NULL,
  at BLOB,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (src, type, dst)
);
CREATE INDEX IF NOT EXISTS edges_src ON edges(src);
CREATE INDEX IF NOT EXISTS edges_dst ON edges(dst);
CREATE INDEX IF NOT EXISTS edges_type ON edges(type);
CREATE INDEX IF NOT EXISTS edges_at ON edges(at);
CREATE TABLE IF NOT EXISTS refs (
  name TEXT PRIMARY KEY,
  target_id BLOB NOT NULL,
  target_kind TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refs_kind ON refs(target_kind);
CREATE TABLE IF NOT EXISTS slugs (
  target_id BLOB PRIMARY KEY,
  slug TEXT UNIQUE NOT NULL
);
CREATE TABLE IF NOT EXISTS logs (
  kind TEXT NOT NULL,
  seq INTEGER NOT NULL,
  id BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (kind, seq)
);
CREATE INDEX IF NOT EXISTS logs_id ON logs(id);
CREATE TABLE IF NOT EXISTS ref_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  old_target BLOB,
  new_target BLOB NOT NULL,
  actor TEXT,
  moved_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ref_log_name ON ref_log(name);
CREATE INDEX IF NOT EXISTS ref_log_moved_at ON ref_log(moved_at);
)sql";

// One step of kMigrations; several entries share a name when a change needs more than one
// statement.
struct Migration {
  // Appears only in debug lines, prefixed with "migration ", to say which step failed.
  const char* name;
  // A single statement; RunIgnoring's error handling applies to the whole text.
  const char* sql;
};

// In order; each statement runs on its own. The partial expression
// indexes serve only queries that spell the same expression and the kind as
// a literal (kind = 'File', not kind = ?): SQLite must see at prepare time
// that the query's WHERE implies the index's.
constexpr Migration kMigrations[] = {
    {"authorship", R"sql(CREATE TABLE IF NOT EXISTS authorship_ranges (
  snapshot_id BLOB NOT NULL,
  file_path TEXT NOT NULL,
  start_line INTEGER NOT NULL,
  end_line INTEGER NOT NULL,
  author_type TEXT NOT NULL,
  agent TEXT DEFAULT '',
  model TEXT DEFAULT '',
  session_id TEXT DEFAULT '',
  created_at INTEGER NOT NULL,
  PRIMARY KEY (snapshot_id, file_path, start_line)
))sql"},
    {"authorship", "CREATE INDEX IF NOT EXISTS authorship_snap ON authorship_ranges(snapshot_id)"},
    {"authorship", "CREATE INDEX IF NOT EXISTS authorship_file ON authorship_ranges(snapshot_id, file_path)"},
    {"path index", "CREATE INDEX IF NOT EXISTS edges_type_dst ON edges(type, dst)"},
    {"path index",
     "CREATE INDEX IF NOT EXISTS nodes_file_path ON nodes(json_extract(payload, '$.path')) WHERE kind = 'File'"},
    {"reference metadata", "ALTER TABLE refs ADD COLUMN meta TEXT"},
    {"file text",
     "CREATE VIRTUAL TABLE IF NOT EXISTS file_text USING fts5(project, path, body, "
     "tokenize = 'unicode61 remove_diacritics 2')"},
    {"snapshot metadata", R"sql(CREATE TABLE IF NOT EXISTS snapshot_meta (
  snap_id BLOB PRIMARY KEY,
  meta_json TEXT NOT NULL
))sql"},
    {"snapshot metadata",
     "CREATE INDEX IF NOT EXISTS nodes_snapshot_gate_verdict ON nodes(json_extract(payload, '$.gateVerdict')) "
     "WHERE kind = 'Snapshot'"},
    {"call-site index",
     "CREATE INDEX IF NOT EXISTS nodes_symbol_callee ON nodes(json_extract(payload, '$.calleeName')) "
     "WHERE kind = 'Symbol'"},
};

// Matches by substring of the error text. For example, rerunning "ALTER TABLE refs ADD COLUMN
// meta" on a database that has the column fails with a "duplicate column" message, which counts as
// expected and is dropped silently.
bool Expected(std::string_view message) {
  return message.find("already exists") != std::string_view::npos ||
         message.find("duplicate column") != std::string_view::npos;
}

// Never rethrows, so a failed step does not stop the steps after it; `what` is used only to label
// the debug line.
void RunIgnoring(core::sqlite::Database& db, std::string_view what, std::string_view sql) {
  try {
    db.Exec(sql);
  } catch (const std::exception& e) {
    if (!Expected(e.what())) Debugf("graph schema: {}: {}", what, e.what());
  }
}

}  // namespace

// The base schema must come before the migrations, because the migrations index `nodes` and
// `edges` and alter `refs`.
void Migrate(core::sqlite::Database& db) {
  bool is_new = false;
  // If the check itself throws, is_new stays false: the base schema is skipped and the migrations
  // still run.
  try {
    // COUNT(*) always yields one row, so Int(0) is 0 (no nodes table) or 1.
    auto st = db.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='nodes'");
    is_new = st.Step() && st.Int(0) == 0;
  } catch (const std::exception& e) {
    Debugf("graph schema: checking for nodes table: {}", e.what());
  }
  if (is_new) RunIgnoring(db, "base schema", kBaseSchema);
  // Every migration runs on every call, new database or not; the IF NOT EXISTS clauses and
  // Expected make reruns harmless.
  for (const auto& m : kMigrations) RunIgnoring(db, std::string("migration ") + m.name, m.sql);
}

// The command-line program's schema texts. Unlike Open's schema, `edges` is
// keyed by (src, type, dst, at); that key only takes effect where `edges`
// was missing when the text ran.
const std::string_view CLISchemaSQL = R"sql(CREATE TABLE IF NOT EXISTS nodes (
  id BLOB PRIMARY KEY,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS nodes_kind ON nodes(kind);

CREATE TABLE IF NOT EXISTS edges (
  src BLOB NOT NULL,
  type TEXT NOT NULL,
  dst BLOB NOT NULL,
  at BLOB,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (src, type, dst, at)
);
CREATE INDEX IF NOT EXISTS edges_src ON edges(src);
CREATE INDEX IF NOT EXISTS edges_dst ON edges(dst);
CREATE INDEX IF NOT EXISTS edges_type ON edges(type);
CREATE INDEX IF NOT EXISTS edges_at ON edges(at);

CREATE TABLE IF NOT EXISTS refs (
  name TEXT PRIMARY KEY,
  target_id BLOB NOT NULL,
  target_kind TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refs_kind ON refs(target_kind);

CREATE TABLE IF NOT EXISTS slugs (
  target_id BLOB PRIMARY KEY,
  slug TEXT UNIQUE NOT NULL
);

CREATE TABLE IF NOT EXISTS logs (
  kind TEXT NOT NULL,
  seq INTEGER NOT NULL,
  id BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (kind, seq)
);
CREATE INDEX IF NOT EXISTS logs_id ON logs(id);

CREATE TABLE IF NOT EXISTS ref_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  old_target BLOB,
  new_target BLOB NOT NULL,
  actor TEXT,
  moved_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ref_log_name ON ref_log(name);
CREATE INDEX IF NOT EXISTS ref_log_moved_at ON ref_log(moved_at);

CREATE INDEX IF NOT EXISTS nodes_created_at ON nodes(created_at);
)sql";

// Its statements match CLISchemaSQL's in the same order, with SQL comments added, followed by
// authorship_ranges and its two indexes, which have the same columns and key as the "authorship"
// migration. A database made only by this text lacks refs.meta, file_text, snapshot_meta,
// edges_type_dst and the expression indexes until Migrate runs on it. Because `nodes` then exists,
// Migrate skips its base schema, and `edges` keeps the four-column key.
const std::string_view CLIInitSchemaSQL = R"sql(CREATE TABLE IF NOT EXISTS nodes (
  id BLOB PRIMARY KEY,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS nodes_kind ON nodes(kind);

CREATE TABLE IF NOT EXISTS edges (
  src BLOB NOT NULL,
  type TEXT NOT NULL,
  dst BLOB NOT NULL,
  at BLOB,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (src, type, dst, at)
);
CREATE INDEX IF NOT EXISTS edges_src ON edges(src);
CREATE INDEX IF NOT EXISTS edges_dst ON edges(dst);
CREATE INDEX IF NOT EXISTS edges_type ON edges(type);
CREATE INDEX IF NOT EXISTS edges_at ON edges(at);

-- Named references (snap.latest, cs.latest, ws.<name>.head, ...)
CREATE TABLE IF NOT EXISTS refs (
  name TEXT PRIMARY KEY,
  target_id BLOB NOT NULL,
  target_kind TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refs_kind ON refs(target_kind);

-- Human-readable slugs for nodes
CREATE TABLE IF NOT EXISTS slugs (
  target_id BLOB PRIMARY KEY,
  slug TEXT UNIQUE NOT NULL
);

-- Sequence log for navigation
CREATE TABLE IF NOT EXISTS logs (
  kind TEXT NOT NULL,
  seq INTEGER NOT NULL,
  id BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (kind, seq)
);
CREATE INDEX IF NOT EXISTS logs_id ON logs(id);

-- Append-only log of ref changes
CREATE TABLE IF NOT EXISTS ref_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  old_target BLOB,
  new_target BLOB NOT NULL,
  actor TEXT,
  moved_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ref_log_name ON ref_log(name);
CREATE INDEX IF NOT EXISTS ref_log_moved_at ON ref_log(moved_at);

-- Index for filtering nodes by creation time
CREATE INDEX IF NOT EXISTS nodes_created_at ON nodes(created_at);

-- Authorship attribution ranges: who wrote which lines of a file in a snapshot
CREATE TABLE IF NOT EXISTS authorship_ranges (
  snapshot_id BLOB NOT NULL,
  file_path TEXT NOT NULL,
  start_line INTEGER NOT NULL,
  end_line INTEGER NOT NULL,
  author_type TEXT NOT NULL,
  agent TEXT DEFAULT '',
  model TEXT DEFAULT '',
  session_id TEXT DEFAULT '',
  created_at INTEGER NOT NULL,
  PRIMARY KEY (snapshot_id, file_path, start_line)
);
CREATE INDEX IF NOT EXISTS authorship_snap ON authorship_ranges(snapshot_id);
CREATE INDEX IF NOT EXISTS authorship_file ON authorship_ranges(snapshot_id, file_path);
)sql";

}  // namespace zov::engine::graph
