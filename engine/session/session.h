// The agent-session store: every agent conversation of a project, kept in
// sessions.sqlite in the project's data directory so that it can be
// resumed, listed, condensed for display, exported and cut back.
//
//   auto opened = Open(data_dir);              // opened.legacy_error may be set
//   Session s = New(opened.db.get(), "fix-login", "/repo", "model-a");
//   s.AppendMessage(user_message, 0, 0);
//   s.AppendMessage(answer, response.InputTokens, response.OutputTokens);
//   s.End("");                                 // status "ended"
//
// Every operation that is not a method takes the store as a Store pointer
// and fails at once with its guard message when it is null. Writes go
// through the busy retry of store.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "engine/message/message.h"
#include "engine/session/store.h"

namespace zov::engine::session {

// The text of the not-found condition, for callers that report it; Resume
// gives nullopt instead of failing.
inline constexpr char kErrNotFound[] = "session: not found";

using Clock = std::chrono::system_clock;

// One conversation. Storage is the store it was made with (not owned; it
// must outlive the session). A Session is not locked: one run uses it at a time.
struct Session {
  std::string ID;
  std::string TaskName;
  std::string Workspace;
  std::string Model;
  Clock::time_point StartedAt;
  std::string Status;
  Store* Storage = nullptr;

  // Appends the message at the next ordinal (computed inside the insert, so
  // concurrent writers never share one) and adds the token counts to the
  // session's totals when either is above 0. A failed insert leaves no row; a
  // failed total update leaves the message stored and throws.
  void AppendMessage(const message::Message& message, int64_t tokens_in, int64_t tokens_out);

  // All messages in ordinal order; Time is the row's created_at, Model is empty.
  std::vector<message::Message> History() const;

  // The conversation as a person saw it: user texts, assistant texts, and each
  // run of tool-calling assistant turns folded into one assistant message with
  // a "[tool: …]"/"[tools: …]" label and the non-empty tool results.
  std::vector<message::Message> UserVisibleHistory() const;

  // Sets the status ("ended" when empty) and ended_at.
  void End(std::string_view status);

  // Deletes the messages after the last "user" message (tool results count);
  // the number deleted, 0 when there is no user message.
  int64_t TruncateAfterLastUser();
};

// A conversation found for continuing. LastMessageAge and Status are only
// filled where the finder says so.
struct RecentSession {
  std::string ID;
  std::string TaskName;
  Clock::time_point StartedAt;
  std::chrono::milliseconds LastMessageAge{0};
  int64_t MessageCount = 0;
  std::string Status;
};

// A message row as stored, for export.
struct RawMessage {
  int64_t Ordinal = 0;
  std::string Role;
  std::string PartsJSON;
  std::string Finished;
  int64_t TokensIn = 0;
  int64_t TokensOut = 0;
  int64_t CreatedAt = 0;  // Unix milliseconds
};

// An open store. legacy_error is set when copying the old history out of
// db.sqlite failed; db is usable all the same.
struct OpenResult {
  std::unique_ptr<DB> db;
  std::optional<zov::Error> legacy_error;
};

// Opens (creating) sessions.sqlite in data_dir: WAL, busy timeout 5000 ms,
// synchronous NORMAL; ensures the schema; copies the legacy history from
// db.sqlite in the same directory while the store has no session yet.
OpenResult Open(const std::string& data_dir);

// Creates the tables and indexes when missing and adds the prev_mode column.
void EnsureSchema(Store* store);

// A new "active" session with a random UUID, started now.
Session New(Store* store, std::string_view task_name, std::string_view workspace, std::string_view model);

// The session of that id, or nullopt when there is none.
std::optional<Session> Resume(Store* store, std::string_view id);

// The newest active session of the workspace started within 24 hours, when
// it has messages and its last one is at most max_age old. Older candidates
// are not considered. Status stays empty.
std::optional<RecentSession> FindRecent(Store* store, std::string_view workspace, std::chrono::milliseconds max_age);

// The newest session (any status) of the workspace started within max_age
// whose task name begins with prefix (literally; ASCII letters in any case),
// with its message count, even when 0. LastMessageAge and Status stay empty.
std::optional<RecentSession> FindRecentByTaskPrefix(Store* store, std::string_view workspace, std::string_view prefix,
                                                    std::chrono::milliseconds max_age);

// The sessions that FindRecentByTaskPrefix would consider and that have
// messages, newest last activity first, at most limit (50 when limit <= 0).
std::vector<RecentSession> ListRecentByTaskPrefix(Store* store, std::string_view workspace, std::string_view prefix,
                                                  std::chrono::milliseconds max_age, int limit);

// The agent mode last saved for the session; empty for no store, no id or
// no such session.
std::string LookupMode(Store* store, std::string_view id);
// Saves the mode; no store, no id or no such session changes nothing.
void SaveMode(Store* store, std::string_view id, std::string_view mode);

// The session's total input tokens; nullopt when there is no such session.
std::optional<int64_t> TokensIn(Store* store, std::string_view id);

// The highest ordinal of the session's messages, -1 when it has none.
int64_t MaxOrdinal(Store* store, std::string_view id);

// The rows with an ordinal above after_ordinal, in order (-1 for all).
std::vector<RawMessage> ExportMessages(Store* store, std::string_view id, int64_t after_ordinal);

// The parts of a message as stored in parts_json: a compact array of
// {"type": kind, "data": part JSON}, kinds text, reasoning, binary,
// tool_call and tool_result.
std::string EncodeParts(const std::vector<message::ContentPart>& parts);
// The inverse; unknown kinds are skipped, fields of the wrong type left
// empty. Throws "session: decoding parts: …" for text that is not an array
// of envelopes.
std::vector<message::ContentPart> DecodeParts(std::string_view parts_json);

}  // namespace zov::engine::session
