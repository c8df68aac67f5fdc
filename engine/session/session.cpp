/*
 * Stores agent conversations in a SQLite file. Open creates or opens sessions.sqlite, ensures the
 * schema and copies legacy history once. New and Resume return Session handles whose methods
 * append, read, truncate and end one session's messages. Message parts are stored as a JSON array
 * of {type, data} envelopes, written by EncodeParts and read back by DecodeParts.
 * UserVisibleHistory condenses History into plain user and assistant text by folding each run of
 * tool calls and its results into one message. Free functions find recent sessions, track saved
 * modes and token totals, and export raw rows after an ordinal.
 */
#include "engine/session/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/base64.h"
#include "core/base/json.h"
#include "core/base/trim.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/sqlite/sqlite.h"

namespace zov::engine::session {

namespace msg = zov::engine::message;

namespace {

// Returns milliseconds since the Clock's epoch; every stored timestamp uses this unit, and FromMs
// and ToMs convert between it and time points.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

Clock::time_point FromMs(int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

int64_t ToMs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// now - max_age, saturating: a caller may pass a huge age to mean "any".
int64_t Cutoff(int64_t now, std::chrono::milliseconds max_age) {
  int64_t cutoff = 0;
  // On overflow the result clamps: a positive max_age gives INT64_MIN, so every start time
  // qualifies, and a negative one gives INT64_MAX, so none does.
  if (__builtin_sub_overflow(now, max_age.count(), &cutoff)) {
    return max_age.count() > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return cutoff;
}

// Returns true only when stat succeeds; any stat failure counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Appends % to the escaped prefix so the pattern matches task names that start with it; the
// queries using it declare ESCAPE '\\' to match.
std::string LikePrefix(std::string_view prefix) { return core::sqlite::EscapeLike(prefix) + "%"; }

// Runs body and wraps any failure as "<context>: <cause>".
template <typename F>
auto Wrapped(std::string_view context, F&& body) {
  try {
    // Returns whatever body returns, so callers use this for values as well as for side effects;
    // exceptions not derived from std::exception pass through unwrapped.
    return body();
  } catch (const std::exception& e) {
    throw zov::Error(context, e);
  }
}

// RecentFromRow reads these as columns 0 to 2, so this order and that function must stay in step.
constexpr std::string_view kRecentColumns = "id, task_name, started_at";

RecentSession RecentFromRow(const Row& row) {
  return RecentSession{.ID = TextAt(row, 0), .TaskName = TextAt(row, 1), .StartedAt = FromMs(IntAt(row, 2))};
}

}  // namespace

// --- Schema and opening -----------------------------------------------------

void EnsureSchema(Store* store) {
  if (!store) throw zov::Error("session: ensuring schema: nil store");
  static constexpr std::string_view kSchema[] = {
      R"(CREATE TABLE IF NOT EXISTS agent_sessions (
  id TEXT PRIMARY KEY,
  task_name TEXT NOT NULL,
  workspace TEXT NOT NULL,
  model TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  status TEXT NOT NULL DEFAULT 'active',
  total_tokens_in INTEGER NOT NULL DEFAULT 0,
  total_tokens_out INTEGER NOT NULL DEFAULT 0
))",
      "CREATE INDEX IF NOT EXISTS agent_sessions_active ON agent_sessions (status, started_at DESC)",
      R"(CREATE TABLE IF NOT EXISTS agent_messages (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  role TEXT NOT NULL,
  parts_json TEXT NOT NULL,
  finished TEXT NOT NULL DEFAULT '',
  tokens_in INTEGER NOT NULL DEFAULT 0,
  tokens_out INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
))",
      "CREATE INDEX IF NOT EXISTS agent_messages_session ON agent_messages (session_id, ordinal)",
  };
  // Every statement uses IF NOT EXISTS, so running this again on an existing store changes
  // nothing.
  for (std::string_view sql : kSchema) Wrapped("session: ensuring schema", [&] { return store->Exec(sql, {}); });
  try {
    // ALTER TABLE has no IF NOT EXISTS form, so a repeated run fails; the error text is matched to
    // tell that case apart from a real failure.
    store->Exec("ALTER TABLE agent_sessions ADD COLUMN prev_mode TEXT NOT NULL DEFAULT ''", {});
  } catch (const std::exception& e) {
    std::string_view text = e.what();
    if (text.find("duplicate column") == std::string_view::npos &&
        text.find("already exists") == std::string_view::npos) {
      throw zov::Error("session: adding prev_mode column", e);
    }
  }
}

namespace {

// Copies the conversation history from its old place, two tables of the
// same names inside the graph database, while the store holds no session.
void MigrateLegacy(const std::string& sessions_path, const std::string& legacy_path) {
  // There is nothing to migrate when db.sqlite is absent.
  if (!Exists(legacy_path)) return;
  // This is a second connection opened without create; Open has already created the file and the
  // schema before calling here.
  core::sqlite::Database db =
      core::sqlite::Database::Open(sessions_path, {.create = false, .wal = false, .busy_timeout_ms = 2000});
  auto count_sessions = [&] {
    auto stmt = db.Prepare("SELECT COUNT(*) FROM main.agent_sessions");
    stmt.Step();
    return stmt.Int(0);
  };
  // Any existing session means the store already holds history, so migration never writes into
  // live data.
  if (count_sessions() > 0) return;
  try {
    // A legacy file that cannot be attached is skipped without an error.
    db.Prepare("ATTACH DATABASE ? AS legacy").Bind(1, legacy_path).Run();
  } catch (const std::exception&) {
    return;
  }
  // Detaches on every return path after a successful ATTACH; errors are swallowed because a
  // destructor must not throw.
  struct Detach {
    core::sqlite::Database& db;
    ~Detach() {
      try {
        db.Exec("DETACH DATABASE legacy");
      } catch (const std::exception&) {
      }
    }
  } detach{db};
  bool has_prev_mode = false;
  try {
    auto stmt = db.Prepare(
        "SELECT COUNT(*) FROM legacy.sqlite_master WHERE type = 'table' AND name IN ('agent_sessions', 'agent_messages')");
    stmt.Step();
    // Both tables must exist in the legacy file, otherwise nothing is copied.
    if (stmt.Int(0) != 2) return;
    // Older legacy tables may lack prev_mode; in that case the copy below selects '' in its place.
    auto cols = db.Prepare("SELECT name FROM pragma_table_info('agent_sessions', 'legacy')");
    while (cols.Step()) has_prev_mode = has_prev_mode || cols.TextView(0) == "prev_mode";
  } catch (const std::exception&) {
    return;
  }
  // One transaction, so a failed message copy leaves no half-migrated store
  // behind that would stop later attempts.
  core::sqlite::Transaction tx(db);
  // Rechecked inside the transaction, so sessions written since the first count stop the copy.
  if (count_sessions() > 0) return;
  // INSERT OR IGNORE skips rows whose id already exists in main.
  db.Exec(fmt::format(
      "INSERT OR IGNORE INTO main.agent_sessions (id, task_name, workspace, model, started_at, ended_at, status, "
      "total_tokens_in, total_tokens_out, prev_mode) SELECT id, task_name, workspace, model, started_at, ended_at, "
      "status, total_tokens_in, total_tokens_out, {} FROM legacy.agent_sessions",
      has_prev_mode ? "prev_mode" : "''"));
  db.Exec(
      "INSERT OR IGNORE INTO main.agent_messages (id, session_id, ordinal, role, parts_json, finished, tokens_in, "
      "tokens_out, created_at) SELECT id, session_id, ordinal, role, parts_json, finished, tokens_in, tokens_out, "
      "created_at FROM legacy.agent_messages");
  tx.Commit();
}

}  // namespace

OpenResult Open(const std::string& data_dir) {
  if (data_dir.empty()) throw zov::Error("session.Open: empty zov dir");
  std::string path = data_dir + "/sessions.sqlite";
  auto database = Wrapped("session.Open", [&] {
    return core::sqlite::Database::Open(path, {.create = true, .wal = false, .busy_timeout_ms = 5000});
  });
  // A trivial query, so a file that opens but cannot be read fails here under the "session.Open:
  // ping" context.
  Wrapped("session.Open: ping", [&] {
    database.Prepare("SELECT 1").Step();
    return 0;
  });
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000", "PRAGMA synchronous=NORMAL"}) {
    try {
      database.Exec(pragma);
    } catch (const std::exception&) {
      // As the store works without them, a refused setting is no failure.
    }
  }
  // DB takes ownership of the connection and remembers its path.
  OpenResult result{.db = std::make_unique<DB>(std::move(database), path)};
  try {
    EnsureSchema(result.db.get());
  } catch (...) {
    // The handle is closed explicitly before the schema error propagates.
    result.db->Close();
    throw;
  }
  try {
    // A migration failure is reported through legacy_error and does not fail Open.
    MigrateLegacy(path, data_dir + "/db.sqlite");
  } catch (const std::exception& e) {
    result.legacy_error.emplace("session: migrating legacy history", e);
  }
  return result;
}

// --- Sessions ---------------------------------------------------------------

Session New(Store* store, std::string_view task_name, std::string_view workspace, std::string_view model) {
  if (!store) throw zov::Error("session.New: nil store");
  // StartedAt is built from a whole-millisecond value, so it equals what a later Resume reads back
  // from started_at.
  Session s{.ID = NewUUID(),
            .TaskName = std::string(task_name),
            .Workspace = std::string(workspace),
            .Model = std::string(model),
            .StartedAt = FromMs(NowMs()),
            .Status = "active",
            .Storage = store};
  ExecWithBusyRetry(*store, "session.New: insert",
                    "INSERT INTO agent_sessions (id, task_name, workspace, model, started_at, status) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {s.ID, s.TaskName, s.Workspace, s.Model, ToMs(s.StartedAt), s.Status});
  return s;
}

std::optional<Session> Resume(Store* store, std::string_view id) {
  if (!store || id.empty()) throw zov::Error("session.Resume: nil store or empty id");
  auto row = Wrapped("session.Resume", [&] {
    return store->QueryRow("SELECT task_name, workspace, model, started_at, status FROM agent_sessions WHERE id = ?",
                           {std::string(id)});
  });
  // An unknown id yields nullopt; only a nil store or an empty id throws.
  if (!row) return std::nullopt;
  return Session{.ID = std::string(id),
                 .TaskName = TextAt(*row, 0),
                 .Workspace = TextAt(*row, 1),
                 .Model = TextAt(*row, 2),
                 .StartedAt = FromMs(IntAt(*row, 3)),
                 .Status = TextAt(*row, 4),
                 .Storage = store};
}

std::optional<RecentSession> FindRecent(Store* store, std::string_view workspace, std::chrono::milliseconds max_age) {
  if (!store || workspace.empty()) throw zov::Error("session.FindRecent: nil store or empty workspace");
  int64_t now = NowMs();
  // Candidates are active sessions started within the last 24 hours (24 * 3600 * 1000 ms before
  // now), and only the newest one is examined.
  auto candidate = Wrapped("session.FindRecent: candidate lookup", [&] {
    return store->QueryRow(fmt::format("SELECT {} FROM agent_sessions WHERE status = 'active' AND workspace = ? "
                                       "AND started_at >= ? ORDER BY started_at DESC LIMIT 1",
                                       kRecentColumns),
                           {std::string(workspace), now - int64_t{24} * 3600 * 1000});
  });
  if (!candidate) return std::nullopt;
  RecentSession recent = RecentFromRow(*candidate);
  auto agg = Wrapped("session.FindRecent: message aggregate", [&] {
    return store->QueryRow("SELECT MAX(created_at), COUNT(*) FROM agent_messages WHERE session_id = ?", {recent.ID});
  });
  // A candidate with no messages yields nullopt rather than falling back to an older session.
  if (!agg || IntAt(*agg, 1) == 0) return std::nullopt;
  recent.MessageCount = IntAt(*agg, 1);
  // Example: a last message at now - 90000 ms gives an age of 90 s, so with a max_age of 60 s the
  // result is nullopt.
  recent.LastMessageAge = std::chrono::milliseconds(now - IntAt(*agg, 0));
  if (recent.LastMessageAge > max_age) return std::nullopt;
  return recent;
}

std::optional<RecentSession> FindRecentByTaskPrefix(Store* store, std::string_view workspace, std::string_view prefix,
                                                    std::chrono::milliseconds max_age) {
  if (!store || workspace.empty() || prefix.empty()) {
    throw zov::Error("session.FindRecentByTaskPrefix: nil store, empty workspace, or empty prefix");
  }
  auto row = Wrapped("session.FindRecentByTaskPrefix", [&] {
    // Unlike FindRecent, any status qualifies, and max_age bounds the start time through Cutoff
    // rather than the age of the last message.
    return store->QueryRow(fmt::format("SELECT {} FROM agent_sessions WHERE workspace = ? AND started_at >= ? "
                                       "AND task_name LIKE ? ESCAPE '\\' ORDER BY started_at DESC LIMIT 1",
                                       kRecentColumns),
                           {std::string(workspace), Cutoff(NowMs(), max_age), LikePrefix(prefix)});
  });
  if (!row) return std::nullopt;
  RecentSession recent = RecentFromRow(*row);
  auto count = Wrapped("session.FindRecentByTaskPrefix: message count", [&] {
    return store->QueryRow("SELECT COUNT(*) FROM agent_messages WHERE session_id = ?", {recent.ID});
  });
  recent.MessageCount = count ? IntAt(*count, 0) : 0;
  return recent;
}

std::vector<RecentSession> ListRecentByTaskPrefix(Store* store, std::string_view workspace, std::string_view prefix,
                                                  std::chrono::milliseconds max_age, int limit) {
  if (!store || workspace.empty() || prefix.empty()) {
    throw zov::Error("session.ListRecentByTaskPrefix: nil store, empty workspace, or empty prefix");
  }
  // A non-positive limit means 50.
  if (limit <= 0) limit = 50;
  int64_t now = NowMs();
  auto rows = Wrapped("session.ListRecentByTaskPrefix", [&] {
    // The inner JOIN keeps only sessions that have messages, and rows sort by last message time
    // rather than by start time.
    return store->Query(
        "SELECT s.id, s.task_name, s.started_at, s.status, COUNT(m.id), COALESCE(MAX(m.created_at), s.started_at) "
        "AS last_activity FROM agent_sessions s JOIN agent_messages m ON m.session_id = s.id "
        "WHERE s.workspace = ? AND s.started_at >= ? AND s.task_name LIKE ? ESCAPE '\\' "
        "GROUP BY s.id ORDER BY last_activity DESC LIMIT ?",
        {std::string(workspace), Cutoff(now, max_age), LikePrefix(prefix), int64_t{limit}});
  });
  std::vector<RecentSession> out;
  // Stepping through rows can fail too, so it is wrapped with the same context.
  Wrapped("session.ListRecentByTaskPrefix", [&] {
    while (auto row = rows->Next()) {
      RecentSession r = RecentFromRow(*row);
      r.Status = TextAt(*row, 3);
      r.MessageCount = IntAt(*row, 4);
      // The age is measured against the same now used for the cutoff.
      r.LastMessageAge = std::chrono::milliseconds(now - IntAt(*row, 5));
      out.push_back(std::move(r));
    }
    return 0;
  });
  return out;
}

// --- Messages ---------------------------------------------------------------

namespace {

// Maps each ContentPart alternative to the envelope type string that PartFromEnvelope accepts; the
// two must stay in step.
struct KindName {
  const char* operator()(const msg::TextContent&) const { return "text"; }
  const char* operator()(const msg::ReasoningContent&) const { return "reasoning"; }
  const char* operator()(const msg::BinaryContent&) const { return "binary"; }
  const char* operator()(const msg::ToolCall&) const { return "tool_call"; }
  const char* operator()(const msg::ToolResult&) const { return "tool_result"; }
};

// Fields of the wrong type stay empty, as the other fields still decode.
void Take(const nlohmann::json& data, const char* key, std::string& out) {
  auto it = data.find(key);
  if (it != data.end() && it->is_string()) out = it->get<std::string>();
}

void Take(const nlohmann::json& data, const char* key, bool& out) {
  auto it = data.find(key);
  if (it != data.end() && it->is_boolean()) out = it->get<bool>();
}

std::optional<msg::ContentPart> PartFromEnvelope(std::string_view type, const nlohmann::json& data) {
  // Non-object data is treated as an empty object, which gives a part with default fields.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& d = data.is_object() ? data : kEmpty;
  if (type == "text") {
    msg::TextContent p;
    Take(d, "text", p.Text);
    return p;
  }
  if (type == "reasoning") {
    msg::ReasoningContent p;
    Take(d, "thinking", p.Thinking);
    return p;
  }
  if (type == "binary") {
    msg::BinaryContent p;
    Take(d, "path", p.Path);
    Take(d, "mime_type", p.MIMEType);
    std::string coded;
    Take(d, "data", coded);
    // Undecodable base64 leaves Data empty instead of failing the whole history.
    if (auto bytes = Base64Decode(coded)) p.Data = std::move(*bytes);
    return p;
  }
  if (type == "tool_call") {
    msg::ToolCall p;
    Take(d, "id", p.ID);
    Take(d, "name", p.Name);
    Take(d, "input", p.Input);
    Take(d, "type", p.Type);
    Take(d, "finished", p.Finished);
    return p;
  }
  if (type == "tool_result") {
    msg::ToolResult p;
    Take(d, "tool_call_id", p.ToolCallID);
    Take(d, "name", p.Name);
    Take(d, "content", p.Content);
    Take(d, "metadata", p.Metadata);
    Take(d, "is_error", p.IsError);
    return p;
  }
  // Unknown types yield nullopt, and DecodeParts drops those envelopes.
  return std::nullopt;
}

}  // namespace

std::string EncodeParts(const std::vector<msg::ContentPart>& parts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& part : parts) {
    // A valueless variant cannot be visited, so it is stored as an empty text part.
    if (part.valueless_by_exception()) {
      out.push_back({{"type", "text"}, {"data", msg::ToJSON(msg::ContentPart(msg::TextContent{}))}});
      continue;
    }
    // Each envelope is {"type": ..., "data": ...}, with data produced by msg::ToJSON.
    out.push_back({{"type", std::visit(KindName{}, part)}, {"data", msg::ToJSON(part)}});
  }
  return Wrapped("session: encoding parts", [&] { return CompactJSON(out); });
}

std::vector<msg::ContentPart> DecodeParts(std::string_view parts_json) {
  std::vector<msg::ContentPart> parts;
  // Empty text and JSON null both mean no parts.
  if (parts_json.empty()) return parts;
  nlohmann::json doc = Wrapped("session: decoding parts", [&] { return nlohmann::json::parse(parts_json); });
  if (doc.is_null()) return parts;
  if (!doc.is_array()) throw zov::Error("session: decoding parts: not an array of part envelopes");
  for (const auto& env : doc) {
    // Null elements are skipped, while any other non-object fails the whole decode.
    if (env.is_null()) continue;
    if (!env.is_object()) throw zov::Error("session: decoding parts: an element is not a part envelope");
    std::string type;
    // A missing or null type gives an empty string that matches no kind, so the envelope is
    // dropped. Example: [{"type":"text","data":{"text":"hi"}}, null, {"type":"x"}] decodes to one
    // text part "hi".
    if (auto it = env.find("type"); it != env.end() && !it->is_null()) {
      if (!it->is_string()) throw zov::Error("session: decoding parts: part type is not text");
      type = it->get<std::string>();
    }
    auto data = env.find("data");
    if (auto part = PartFromEnvelope(type, data != env.end() ? *data : nlohmann::json())) {
      parts.push_back(std::move(*part));
    }
  }
  return parts;
}

void Session::AppendMessage(const msg::Message& message, int64_t tokens_in, int64_t tokens_out) {
  if (!Storage) throw zov::Error("session.AppendMessage: nil session or store");
  std::string parts_json = EncodeParts(message.Parts);
  // The ordinal is taken inside the insert, so that writers in several
  // processes never get the same one.
  int64_t inserted = WithBusyRetry(*Storage, "session.AppendMessage: insert", [&] {
    // ?2 is reused in the WHERE clause; COALESCE(MAX(ordinal), -1) + 1 gives 0 for a session's
    // first message, then 1, 2 and so on.
    return Storage->Exec(
        "INSERT INTO agent_messages (id, session_id, ordinal, role, parts_json, finished, tokens_in, tokens_out, "
        "created_at) SELECT ?1, ?2, COALESCE(MAX(ordinal), -1) + 1, ?3, ?4, ?5, ?6, ?7, ?8 "
        "FROM agent_messages WHERE session_id = ?2",
        {NewUUID(), ID, message.Role, parts_json, message.Finished, tokens_in, tokens_out, NowMs()});
  });
  // An INSERT from an aggregate SELECT without GROUP BY yields one row, so a count of 0 is treated
  // as failure.
  if (inserted == 0) throw zov::Error("session.AppendMessage: no rows inserted");
  // Totals are updated in a separate statement, after the message is already stored, and only when
  // there are tokens to add.
  if (tokens_in > 0 || tokens_out > 0) {
    ExecWithBusyRetry(*Storage, "session.AppendMessage: token totals",
                      "UPDATE agent_sessions SET total_tokens_in = total_tokens_in + ?, "
                      "total_tokens_out = total_tokens_out + ? WHERE id = ?",
                      {tokens_in, tokens_out, ID});
  }
}

std::vector<msg::Message> Session::History() const {
  if (!Storage) throw zov::Error("session.History: nil session or store");
  auto rows = Wrapped("session.History", [&] {
    return Storage->Query(
        "SELECT role, parts_json, finished, created_at FROM agent_messages WHERE session_id = ? ORDER BY ordinal",
        {ID});
  });
  std::vector<msg::Message> out;
  while (true) {
    // Rows are decoded one at a time; a corrupt parts_json makes DecodeParts, and so History,
    // throw.
    auto row = Wrapped("session.History", [&] { return rows->Next(); });
    if (!row) break;
    out.push_back(msg::Message{.Role = TextAt(*row, 0),
                               .Parts = DecodeParts(TextAt(*row, 1)),
                               .Time = FromMs(IntAt(*row, 3)),
                               .Finished = TextAt(*row, 2)});
  }
  return out;
}

void Session::End(std::string_view status) {
  if (!Storage) throw zov::Error("session.End: nil session or store");
  // An empty status means "ended".
  std::string s = status.empty() ? "ended" : std::string(status);
  ExecWithBusyRetry(*Storage, "session.End", "UPDATE agent_sessions SET status = ?, ended_at = ? WHERE id = ?",
                    {s, NowMs(), ID});
  Status = s;
}

int64_t Session::TruncateAfterLastUser() {
  if (!Storage) throw zov::Error("session.TruncateAfterLastUser: nil session or store");
  auto row = Wrapped("session.TruncateAfterLastUser: scan", [&] {
    return Storage->QueryRow("SELECT MAX(ordinal) FROM agent_messages WHERE session_id = ? AND role = 'user'", {ID});
  });
  // With no user message, MAX returns NULL, and the history is left untouched with 0 returned.
  if (!row || IsNullAt(*row, 0)) return 0;
  // Returns the number of deleted rows. Example: user messages at ordinals 2 and 5 with messages
  // up to ordinal 8 delete ordinals 6 to 8 and return 3.
  return ExecWithBusyRetry(*Storage, "session.TruncateAfterLastUser",
                           "DELETE FROM agent_messages WHERE session_id = ? AND ordinal > ?", {ID, IntAt(*row, 0)});
}

// --- Condensed history ------------------------------------------------------

namespace {

// Byte cap on each tool result kept in the condensed history.
constexpr size_t kResultLimit = 1024;

// A run of tool-calling assistant turns with the results that came back.
struct ClusterAcc {
  // Set by the first tool-calling assistant turn; tool results are collected only while this is
  // set.
  bool active = false;
  std::vector<std::string> names;
  std::string text;
  std::vector<std::string> results;
  // Time of that first turn, which becomes the condensed message's time.
  std::optional<Clock::time_point> start;

  void Flush(std::vector<msg::Message>& out) {
    if (!active) return;
    std::string label;
    // Example: one name gives "[tool: read]"; the names read, read, grep list read with its count
    // 2, then grep alone, in the order first seen.
    if (names.size() == 1) {
      label = fmt::format("[tool: {}]", names[0]);
    } else if (names.size() > 1) {
      std::vector<std::pair<std::string, int>> counts;
      for (const auto& n : names) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == n; });
        if (it == counts.end()) {
          counts.emplace_back(n, 1);
        } else {
          ++it->second;
        }
      }
      label = "[tools: ";
      for (size_t i = 0; i < counts.size(); ++i) {
        if (i > 0) label += ", ";
        label += counts[i].second > 1 ? fmt::format("{} \xC3\x97 {}", counts[i].first, counts[i].second)
                                      : counts[i].first;
      }
      label += "]";
    }
    std::string body(TrimSpace(text));
    // Text and label are joined by a newline when both are present; otherwise whichever one is
    // non-empty is used.
    std::string combined = !body.empty() && !label.empty() ? body + "\n" + label : body.empty() ? label : body;
    if (!results.empty()) {
      combined += "\n[results]";
      for (const auto& r : results) {
        combined += "\n";
        // Example: a 1500-byte result keeps at most 1024 bytes, cut back to a character boundary,
        // and then notes how many bytes were dropped.
        if (r.size() > kResultLimit) {
          // Cut at a character boundary, so the condensed text stays valid UTF-8.
          std::string_view kept = CutUTF8(r, kResultLimit);
          combined += kept;
          combined += fmt::format("\n\xE2\x80\xA6(truncated {} more bytes)", r.size() - kept.size());
        } else {
          combined += r;
        }
      }
    }
    // A run with no text, no names and no results produces no message.
    if (!combined.empty()) {
      out.push_back(msg::Message{.Role = msg::kRoleAssistant, .Parts = {msg::TextContent{combined}}, .Time = start});
    }
    *this = ClusterAcc{};
  }
};

}  // namespace

std::vector<msg::Message> Session::UserVisibleHistory() const {
  std::vector<msg::Message> history = History();
  std::vector<msg::Message> out;
  ClusterAcc cluster;
  for (const auto& m : history) {
    // A system message ends a tool run but is never shown.
    if (m.Role == msg::kRoleSystem) {
      cluster.Flush(out);
    } else if (m.Role == msg::kRoleAssistant) {
      std::string text = m.Text();
      std::vector<msg::ToolCall> calls = m.ToolCalls();
      // Consecutive tool-calling assistant turns extend one cluster, concatenating their text and
      // call names.
      if (!calls.empty()) {
        if (!cluster.active) {
          cluster.active = true;
          cluster.start = m.Time;
        }
        for (const auto& c : calls) cluster.names.push_back(c.Name);
        cluster.text += text;
      } else {
        cluster.Flush(out);
        std::string_view trimmed = TrimSpace(text);
        if (!trimmed.empty()) {
          out.push_back(msg::Message{
              .Role = msg::kRoleAssistant, .Parts = {msg::TextContent{std::string(trimmed)}}, .Time = m.Time});
        }
      }
    } else if (m.Role == msg::kRoleUser) {
      bool has_text = false, has_result = false;
      for (const auto& p : m.Parts) {
        has_text = has_text || std::holds_alternative<msg::TextContent>(p);
        has_result = has_result || std::holds_alternative<msg::ToolResult>(p);
      }
      // A user turn with text and no tool results is shown and ends the run; turns carrying tool
      // results feed an open cluster instead.
      if (has_text && !has_result) {
        cluster.Flush(out);
        std::string text = m.Text();
        std::string_view trimmed = TrimSpace(text);
        if (!trimmed.empty()) {
          out.push_back(
              msg::Message{.Role = msg::kRoleUser, .Parts = {msg::TextContent{std::string(trimmed)}}, .Time = m.Time});
        }
      } else if (cluster.active) {
        // Empty results are dropped, and results that arrive with no open cluster are dropped too.
        for (const auto& p : m.Parts) {
          if (const auto* r = std::get_if<msg::ToolResult>(&p)) {
            std::string_view content = TrimSpace(r->Content);
            if (!content.empty()) cluster.results.emplace_back(content);
          }
        }
      }
    }
  }
  // Flushes a run that is still open at the end of the history.
  cluster.Flush(out);
  return out;
}

// --- Modes, totals and export -----------------------------------------------

std::string LookupMode(Store* store, std::string_view id) {
  // A nil store, an empty id or an unknown session gives an empty mode rather than an error.
  if (!store || id.empty()) return {};
  auto row = Wrapped("session.LookupMode", [&] {
    return store->QueryRow("SELECT prev_mode FROM agent_sessions WHERE id = ?", {std::string(id)});
  });
  return row ? TextAt(*row, 0) : std::string();
}

void SaveMode(Store* store, std::string_view id, std::string_view mode) {
  // With a nil store or an empty id this returns without doing anything.
  if (!store || id.empty()) return;
  ExecWithBusyRetry(*store, "session.SaveMode", "UPDATE agent_sessions SET prev_mode = ? WHERE id = ?",
                    {std::string(mode), std::string(id)});
}

std::optional<int64_t> TokensIn(Store* store, std::string_view id) {
  if (!store) throw zov::Error("session.TokensIn: nil store");
  auto row = store->QueryRow("SELECT total_tokens_in FROM agent_sessions WHERE id = ?", {std::string(id)});
  // An unknown id yields nullopt.
  if (!row) return std::nullopt;
  return IntAt(*row, 0);
}

int64_t MaxOrdinal(Store* store, std::string_view id) {
  if (!store) throw zov::Error("session.MaxOrdinal: nil store");
  auto row = Wrapped("session.MaxOrdinal", [&] {
    return store->QueryRow("SELECT COALESCE(MAX(ordinal), -1) FROM agent_messages WHERE session_id = ?",
                           {std::string(id)});
  });
  // Returns -1 for a session with no messages, so ExportMessages with after_ordinal -1 returns
  // every message.
  return row ? IntAt(*row, 0) : -1;
}

// parts_json is returned as stored, without decoding.
std::vector<RawMessage> ExportMessages(Store* store, std::string_view id, int64_t after_ordinal) {
  if (!store) throw zov::Error("session.ExportMessages: nil store");
  auto rows = Wrapped("session.ExportMessages", [&] {
    return store->Query(
        "SELECT ordinal, role, parts_json, finished, tokens_in, tokens_out, created_at FROM agent_messages "
        "WHERE session_id = ? AND ordinal > ? ORDER BY ordinal",
        {std::string(id), after_ordinal});
  });
  std::vector<RawMessage> out;
  while (true) {
    auto row = Wrapped("session.ExportMessages", [&] { return rows->Next(); });
    if (!row) break;
    out.push_back(RawMessage{.Ordinal = IntAt(*row, 0),
                             .Role = TextAt(*row, 1),
                             .PartsJSON = TextAt(*row, 2),
                             .Finished = TextAt(*row, 3),
                             .TokensIn = IntAt(*row, 4),
                             .TokensOut = IntAt(*row, 5),
                             .CreatedAt = IntAt(*row, 6)});
  }
  return out;
}

}  // namespace zov::engine::session
