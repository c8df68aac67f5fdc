/*
 * Tests for the session store; most of them run against a fresh sessions.sqlite in a temporary
 * directory that the SessionStore fixture makes. The builders User, Assistant and Results make
 * messages with the roles and part shapes that the store's folding and truncation look at, and
 * Ordinals reads a session's stored ordinals back through ExportMessages. The tests cover opening
 * and schema, the session life cycle and token totals, part encoding, ordinal assignment under two
 * processes and four threads, the busy retry, the condensed history, the finders, the null and
 * empty guards, and the copy of legacy history from db.sqlite.
 */
#include "engine/session/session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/sqlite/sqlite.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::session {
namespace {

namespace fs = std::filesystem;
namespace msg = zov::engine::message;
using namespace std::chrono_literals;

class SessionStore : public ::testing::Test {
 protected:

  // Opens the store in the fixture's directory and records a test failure if the legacy copy
  // reported an error; the store is returned either way.
  std::unique_ptr<DB> OpenStore() {
    auto opened = Open(dir_);
    EXPECT_FALSE(opened.legacy_error.has_value()) << opened.legacy_error->Message();
    return std::move(opened.db);
  }

  // tmp_ must stay declared above dir_: members are initialized in declaration order, and dir_
  // reads the path of tmp_.
  testutil::TempDir tmp_{"zov-session"};
  std::string dir_ = tmp_.Path();
};

msg::Message User(std::string text) { return {.Role = msg::kRoleUser, .Parts = {msg::TextContent{std::move(text)}}}; }

// An empty text adds no text part, so Assistant("", {...}) is a pure tool-calling turn; the calls
// get the IDs c0, c1 and so on, with no input.
msg::Message Assistant(std::string text, std::vector<std::string> tools = {}) {
  msg::Message m{.Role = msg::kRoleAssistant};
  if (!text.empty()) m.Parts.push_back(msg::TextContent{std::move(text)});
  for (size_t i = 0; i < tools.size(); ++i) m.Parts.push_back(msg::ToolCall{.ID = "c" + std::to_string(i), .Name = tools[i]});
  return m;
}

// The tool results carry the user role, which is why TruncateAfterLastUser and the folding treat
// them as user messages; every result points at the call ID "c".
msg::Message Results(std::vector<std::string> contents) {
  msg::Message m{.Role = msg::kRoleUser};
  for (auto& c : contents) m.Parts.push_back(msg::ToolResult{.ToolCallID = "c", .Content = std::move(c)});
  return m;
}

// Passing -1 as after_ordinal exports every row, so this returns all of the session's ordinals in
// stored order.
std::vector<int64_t> Ordinals(Store* store, const std::string& id) {
  std::vector<int64_t> out;
  for (const auto& r : ExportMessages(store, id, -1)) out.push_back(r.Ordinal);
  return out;
}

TEST_F(SessionStore, OpenCreatesSchemaAndOpensAgain) {
  {
    auto db = OpenStore();
    EXPECT_EQ(db->DBPath(), dir_ + "/sessions.sqlite");
    std::set<std::string> names;
    // Only the store's own tables and indexes are listed, so the set must match exactly these four
    // names.
    auto rows = db->Query("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%'", {});
    while (auto row = rows->Next()) names.insert(TextAt(*row, 0));
    EXPECT_EQ(names, (std::set<std::string>{"agent_sessions", "agent_sessions_active", "agent_messages",
                                            "agent_messages_session"}));
    rows.reset();
    EXPECT_EQ(TextAt(*db->QueryRow("PRAGMA journal_mode", {}), 0), "wal");
  }
  // The second Open runs the schema step again on an existing file, where adding prev_mode must
  // not fail; saving a mode afterwards shows the column is usable.
  auto db = OpenStore();  // the prev_mode column exists already: no error
  Session s = New(db.get(), "t", "/w", "m");
  SaveMode(db.get(), s.ID, "plan");
  EXPECT_EQ(LookupMode(db.get(), s.ID), "plan");
}

TEST_F(SessionStore, OpenFailures) {
  EXPECT_THROW(
      {
        try {
          Open("");
        } catch (const zov::Error& e) {
          EXPECT_STREQ(e.what(), "session.Open: empty zov dir");
          throw;
        }
      },
      zov::Error);
  try {
    // The parent directory does not exist, so Open fails rather than creating it; only the message
    // prefix is checked.
    Open(dir_ + "/missing/dir");
    ADD_FAILURE();
  } catch (const zov::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("session.Open", 0), 0u) << e.what();
  }
}

TEST_F(SessionStore, NewResumeEndAndTokens) {
  auto db = OpenStore();
  Session s = New(db.get(), "task", "/w", "model-a");
  EXPECT_EQ(s.Status, "active");
  // 36 characters is the length of a UUID in its textual form with hyphens.
  EXPECT_EQ(s.ID.size(), 36u);

  s.AppendMessage(User("hi"), 0, 0);
  s.AppendMessage(Assistant("hello"), 120, 30);
  s.AppendMessage(Assistant("again"), 5, 0);
  // The totals add each append's counts: 0 + 120 + 5 = 125 in; 0 + 30 + 0 = 30 out, which is
  // checked below.
  EXPECT_EQ(TokensIn(db.get(), s.ID), 125);
  EXPECT_EQ(TokensIn(db.get(), "nope"), std::nullopt);
  auto out = db->QueryRow("SELECT total_tokens_out, ended_at FROM agent_sessions WHERE id = ?", {s.ID});
  EXPECT_EQ(IntAt(*out, 0), 30);
  // ended_at stays NULL until End is called.
  EXPECT_TRUE(IsNullAt(*out, 1));

  // An empty status becomes "ended", both in the row and in the in-memory Session.
  s.End("");
  EXPECT_EQ(s.Status, "ended");
  auto r = Resume(db.get(), s.ID);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->TaskName, "task");
  EXPECT_EQ(r->Workspace, "/w");
  EXPECT_EQ(r->Model, "model-a");
  EXPECT_EQ(r->Status, "ended");
  EXPECT_EQ(r->Storage, db.get());
  // StartedAt is compared at millisecond precision because only milliseconds survive storage.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(r->StartedAt.time_since_epoch()),
            std::chrono::duration_cast<std::chrono::milliseconds>(s.StartedAt.time_since_epoch()));
  EXPECT_FALSE(IsNullAt(*db->QueryRow("SELECT ended_at FROM agent_sessions WHERE id = ?", {s.ID}), 0));
  // A resumed session can be ended again; the later status overwrites the earlier one.
  r->End("errored");
  EXPECT_EQ(Resume(db.get(), s.ID)->Status, "errored");
  EXPECT_FALSE(Resume(db.get(), "no-such-id").has_value());
}

TEST_F(SessionStore, HistoryRoundTripsEveryPartKind) {
  auto db = OpenStore();
  Session s = New(db.get(), "t", "/w", "");
  msg::Message m{.Role = msg::kRoleAssistant,
                 .Parts = {msg::TextContent{"a<b"}, msg::ReasoningContent{"why"},
                           msg::BinaryContent{.Path = "x.png", .MIMEType = "image/png", .Data = std::string("\0\xff", 2)},
                           msg::ToolCall{.ID = "1", .Name = "view", .Input = "{\"p\":1}", .Type = "tool_use", .Finished = true},
                           msg::ToolResult{.ToolCallID = "1", .Name = "view", .Content = "c", .Metadata = "{}", .IsError = true}},
                 .Model = "not stored",
                 .Finished = "tool_use"};
  // Taken before the append; created_at is stored in milliseconds, so the comparison below uses
  // this time rounded down to the millisecond.
  auto before = std::chrono::system_clock::now();
  s.AppendMessage(m, 0, 0);
  auto history = s.History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Parts, m.Parts);
  EXPECT_EQ(history[0].Finished, "tool_use");
  // Model is not stored, so it comes back empty even though the message had one.
  EXPECT_EQ(history[0].Model, "");
  ASSERT_TRUE(history[0].Time.has_value());
  EXPECT_GE(*history[0].Time, std::chrono::floor<std::chrono::milliseconds>(before));

  auto raw = ExportMessages(db.get(), s.ID, -1);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].PartsJSON.substr(0, 46), R"([{"type":"text","data":{"text":"a\u003cb"}},{")");
}

TEST(PartEnvelope, DecodingIsLenient) {
  struct Case {
    std::string json;
    std::vector<msg::ContentPart> want;
  } cases[] = {
      {"", {}},
      {"null", {}},
      {"[]", {}},
      // Unknown kinds are skipped; tool_use_id is ignored.
      {R"([{"type":"image","data":{}},{"type":"text","data":{"text":"x"},"tool_use_id":"u"}])", {msg::TextContent{"x"}}},
      // A field of the wrong type stays empty, the others decode.
      {R"([{"type":"tool_call","data":{"id":5,"name":"grep","finished":true}}])",
       {msg::ToolCall{.Name = "grep", .Finished = true}}},
      {R"([{"type":"binary","data":"not an object"}])", {msg::BinaryContent{}}},
      {R"([{"type":"binary","data":{"path":"p","data":"%%%"}}])", {msg::BinaryContent{.Path = "p"}}},
  };
  // The empty string and "null" both decode to no parts rather than failing.
  for (const auto& c : cases) EXPECT_EQ(DecodeParts(c.json), c.want) << c.json;
  // Each of these is not an array of envelopes, or has an envelope whose type is not a string, and
  // must throw with the decoding prefix.
  for (const char* bad : {"{", R"({"type":"text"})", "[1]", R"([{"type":3}])"}) {
    try {
      DecodeParts(bad);
      ADD_FAILURE() << bad;
    } catch (const zov::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("session: decoding parts: ", 0), 0u) << e.what();
    }
  }
}

TEST_F(SessionStore, OrdinalsAndTruncation) {
  auto db = OpenStore();
  Session s = New(db.get(), "t", "/w", "");
  EXPECT_EQ(MaxOrdinal(db.get(), s.ID), -1);
  // With no messages at all there is no user message, so nothing is deleted.
  EXPECT_EQ(s.TruncateAfterLastUser(), 0);  // no messages at all

  s.AppendMessage(Assistant("opening"), 0, 0);
  EXPECT_EQ(s.TruncateAfterLastUser(), 0);  // no user message: nothing deleted
  s.AppendMessage(User("do it"), 0, 0);
  s.AppendMessage(Assistant("", {"view"}), 0, 0);
  // Ordinal 3 is the last user message, so the truncation below deletes ordinals 4 and 5.
  s.AppendMessage(Results({"file"}), 0, 0);  // tool results are user messages
  s.AppendMessage(Assistant("", {"edit"}), 0, 0);
  s.AppendMessage(Assistant("failed"), 0, 0);
  EXPECT_EQ(Ordinals(db.get(), s.ID), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));

  EXPECT_EQ(s.TruncateAfterLastUser(), 2);
  EXPECT_EQ(MaxOrdinal(db.get(), s.ID), 3);
  // The next ordinal is MAX(ordinal) + 1, so after the cut the new message gets 4 and the sequence
  // has no gap.
  s.AppendMessage(Assistant("retry"), 0, 0);
  EXPECT_EQ(Ordinals(db.get(), s.ID), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(s.History().back().Text(), "retry");

  // after_ordinal 2 leaves ordinals 3 and 4: the tool result at 3 and the retry at 4.
  auto tail = ExportMessages(db.get(), s.ID, 2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].Ordinal, 3);
  EXPECT_EQ(tail[0].Role, "user");
}

// Two forked children append 1000 messages each to one session, each through its own store, and
// together must leave the ordinals 0 through 1999 with no gap or duplicate.
TEST_F(SessionStore, TwoProcessesAppendWithoutGapOrDuplicate) {
  auto db = OpenStore();
  Session s = New(db.get(), "t", "/w", "");
  constexpr int kEach = 1000;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        // The child opens its own connection instead of using the one inherited from the parent.
        auto own = Open(dir_);
        auto mine = Resume(own.db.get(), s.ID);
        // Each append adds 1 input token, so the total checked below is 2 × 1000.
        for (int i = 0; i < kEach; ++i) mine->AppendMessage(User("p" + std::to_string(p) + "-" + std::to_string(i)), 1, 1);
      } catch (const std::exception& e) {
        fprintf(stderr, "child %d: %s\n", p, e.what());
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<int64_t> want(2 * kEach);
  for (int i = 0; i < 2 * kEach; ++i) want[i] = i;
  EXPECT_EQ(Ordinals(db.get(), s.ID), want);
  EXPECT_EQ(TokensIn(db.get(), s.ID), 2 * kEach);
}

TEST_F(SessionStore, ThreadsShareOneConnection) {
  auto db = OpenStore();
  Session s = New(db.get(), "t", "/w", "");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each copy shares the same Storage pointer, so all four threads write through the one
      // connection.
      Session mine = s;
      for (int i = 0; i < 100; ++i) {
        mine.AppendMessage(User("x"), 0, 0);
        EXPECT_GE(MaxOrdinal(db.get(), mine.ID), 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int64_t> want(400);
  for (int i = 0; i < 400; ++i) want[i] = i;
  EXPECT_EQ(Ordinals(db.get(), s.ID), want);
}

TEST_F(SessionStore, HeldWriteLockFailsAfterRetrySchedule) {
  auto db = OpenStore();
  Session s = New(db.get(), "t", "/w", "");
  // With SQLite's own busy wait switched off, only the retry schedule of store.h spends the time
  // measured below.
  db->Exec("PRAGMA busy_timeout=0", {});  // only the retry schedule waits
  auto other = core::sqlite::Database::Open(db->DBPath());
  // The open transaction on a second connection keeps the write lock held until the end of the
  // test.
  core::sqlite::Transaction hold(other);
  auto start = std::chrono::steady_clock::now();
  try {
    s.End("ended");
    ADD_FAILURE() << "write went through a held lock";
  } catch (const zov::Error& e) {
    // The error names the operation and the database path, followed by SQLite's message.
    EXPECT_EQ(e.Message(), "session.End into " + db->DBPath() + ": database is locked");
  }
  // The schedule's pauses add up to 5.35 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5300ms);
  // The failed End leaves the in-memory status as it was.
  EXPECT_EQ(s.Status, "active");
  try {
    s.AppendMessage(User("x"), 0, 0);
    ADD_FAILURE();
  } catch (const zov::Error& e) {
    EXPECT_EQ(e.Message(), "session.AppendMessage: insert into " + db->DBPath() + ": database is locked");
  }
}

TEST_F(SessionStore, UserVisibleHistoryFoldsToolClusters) {
  auto db = OpenStore();
  Session s = New(db.get(), "t", "/w", "");
  s.AppendMessage(User("  fix the build  "), 0, 0);
  s.AppendMessage(Assistant(" Looking. ", {"A"}), 0, 0);
  s.AppendMessage(Results({"result one"}), 0, 0);
  // The first turn called A once and this one calls B twice and A once, which gives the label A ×
  // 2, B × 2 below.
  s.AppendMessage(Assistant("", {"B", "B", "A"}), 0, 0);
  std::string long_result(1100, 'x');
  // The whitespace-only result is left out, and the 1100-byte result is cut to 1024 bytes with a
  // note of the other 76.
  s.AppendMessage(Results({"two", "   ", long_result}), 0, 0);
  s.AppendMessage(Assistant("Fixed."), 0, 0);
  auto history = s.History();
  auto visible = s.UserVisibleHistory();
  ASSERT_EQ(visible.size(), 3u);
  EXPECT_EQ(visible[0].Role, "user");
  EXPECT_EQ(visible[0].Text(), "fix the build");
  EXPECT_EQ(visible[1].Role, "assistant");
  // The folded message takes the time of the first assistant turn of its run.
  EXPECT_EQ(visible[1].Time, history[1].Time);
  EXPECT_EQ(visible[1].Text(), "Looking.\n[tools: A \xC3\x97 2, B \xC3\x97 2]\n[results]\nresult one\ntwo\n" +
                                   std::string(1024, 'x') + "\n\xE2\x80\xA6(truncated 76 more bytes)");
  // The last assistant turn has no tool call, so it ends the run and stands on its own.
  EXPECT_EQ(visible[2].Text(), "Fixed.");
  EXPECT_EQ(visible[2].Time, history[5].Time);
  for (const auto& m : visible) {
    EXPECT_EQ(m.Parts.size(), 1u);
    EXPECT_EQ(m.Model, "");
    EXPECT_EQ(m.Finished, "");
  }
}

TEST_F(SessionStore, UserVisibleHistoryEdgeCases) {
  auto db = OpenStore();
  Session s = New(db.get(), "t", "/w", "");
  EXPECT_TRUE(s.UserVisibleHistory().empty());
  s.AppendMessage(Assistant("", {"grep"}), 0, 0);
  // The system message is not shown, and it ends the grep run, so the results that follow have no
  // run to join.
  s.AppendMessage(msg::Message{.Role = msg::kRoleSystem, .Parts = {msg::TextContent{"note"}}}, 0, 0);
  s.AppendMessage(Results({"late result"}), 0, 0);  // no active cluster: not shown
  // A cut inside a three-byte character keeps the character whole.
  std::string euros;
  // 400 three-byte characters make 1200 bytes; a cut at 1024 would fall inside the 342nd
  // character, so 341 characters (1023 bytes) are kept and 1200 − 1023 = 177 bytes are reported.
  for (int i = 0; i < 400; ++i) euros += "\xE2\x82\xAC";
  s.AppendMessage(Assistant("", {"view"}), 0, 0);
  s.AppendMessage(Results({euros}), 0, 0);
  auto visible = s.UserVisibleHistory();
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0].Text(), "[tool: grep]");
  EXPECT_EQ(visible[1].Text(), "[tool: view]\n[results]\n" + euros.substr(0, 1023) +
                                   "\n\xE2\x80\xA6(truncated 177 more bytes)");
}

// FindRecent looks only at the newest active candidate of the workspace and returns nothing when
// that one fails a test, even if an older candidate would pass.
TEST_F(SessionStore, FindRecentTakesOnlyTheNewestActiveCandidate) {
  auto db = OpenStore();
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // An active session started 25 hours ago with a fresh message is too old.
  Session old = New(db.get(), "t", "/w", "");
  // Moving started_at 25 hours back puts the session outside the 24-hour window, even though its
  // message is fresh.
  db->Exec("UPDATE agent_sessions SET started_at = ? WHERE id = ?", {now_ms - 25 * 3600 * 1000, old.ID});
  old.AppendMessage(User("hi"), 0, 0);
  EXPECT_FALSE(FindRecent(db.get(), "/w", 1h).has_value());

  Session recent = New(db.get(), "t", "/w", "");
  db->Exec("UPDATE agent_sessions SET started_at = ? WHERE id = ?", {now_ms - 3600 * 1000, recent.ID});
  recent.AppendMessage(User("hi"), 0, 0);
  recent.AppendMessage(User("again"), 0, 0);
  auto found = FindRecent(db.get(), "/w", 1h);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ID, recent.ID);
  EXPECT_EQ(found->MessageCount, 2);
  EXPECT_LT(found->LastMessageAge, 1min);
  EXPECT_EQ(found->Status, "");
  EXPECT_FALSE(FindRecent(db.get(), "/other", 1h).has_value());

  // Making every message two hours old fails a 1-hour limit but passes a 3-hour one.
  db->Exec("UPDATE agent_messages SET created_at = ? WHERE session_id = ?", {now_ms - 2 * 3600 * 1000, recent.ID});
  EXPECT_FALSE(FindRecent(db.get(), "/w", 1h).has_value());  // last message too old
  EXPECT_TRUE(FindRecent(db.get(), "/w", 3h).has_value());

  // The newest candidate has no messages, which hides the older session that would qualify; once
  // ended, it is no longer a candidate.
  Session empty = New(db.get(), "t", "/w", "");  // newest candidate, no messages
  EXPECT_FALSE(FindRecent(db.get(), "/w", 3h).has_value());
  empty.End("");
  EXPECT_TRUE(FindRecent(db.get(), "/w", 3h).has_value());
}

TEST_F(SessionStore, TaskPrefixMatchesLiterally) {
  auto db = OpenStore();
  // These task names hold the LIKE wildcards % and _ and a backslash, which must all match only as
  // themselves.
  Session pct = New(db.get(), "50%_done", "/w", "");
  Session other = New(db.get(), "50xydone", "/w", "");
  Session slash = New(db.get(), "a\\b", "/w", "");
  pct.AppendMessage(User("x"), 0, 0);
  struct Case {
    std::string prefix;
    std::string want_id;  // empty: none
  } cases[] = {
      {"50%_", pct.ID}, {"50xy", other.ID}, {"50%", pct.ID}, {"5_x", ""}, {"a\\", slash.ID}, {"A\\B", slash.ID},
  };
  for (const auto& c : cases) {
    auto found = FindRecentByTaskPrefix(db.get(), "/w", c.prefix, 1h);
    EXPECT_EQ(found ? found->ID : "", c.want_id) << c.prefix;
  }
  auto found = FindRecentByTaskPrefix(db.get(), "/w", "50%", 1h);
  EXPECT_EQ(found->MessageCount, 1);
  // The finder returns the newest match even when it has no messages, and its count is then 0.
  EXPECT_EQ(FindRecentByTaskPrefix(db.get(), "/w", "50x", 1h)->MessageCount, 0);  // returned without messages

  auto listed = ListRecentByTaskPrefix(db.get(), "/w", "50", 1h, 10);
  // "50" matches both sessions, but the listing leaves out the one without messages.
  ASSERT_EQ(listed.size(), 1u);  // the session without messages is left out
  EXPECT_EQ(listed[0].ID, pct.ID);
  EXPECT_EQ(listed[0].Status, "active");
  EXPECT_EQ(listed[0].MessageCount, 1);
  EXPECT_TRUE(ListRecentByTaskPrefix(db.get(), "/w", "5_", 1h, 10).empty());
  // The largest age means any age, without overflow.
  EXPECT_EQ(FindRecentByTaskPrefix(db.get(), "/w", "50%", std::chrono::milliseconds::max())->ID, pct.ID);
  EXPECT_EQ(ListRecentByTaskPrefix(db.get(), "/w", "50", std::chrono::milliseconds::max(), 0).size(), 1u);
}

TEST_F(SessionStore, ListRecentLimitAndOrder) {
  auto db = OpenStore();
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::string> ids;
  for (int i = 0; i < 55; ++i) {
    Session s = New(db.get(), "job-" + std::to_string(i), "/w", "");
    s.AppendMessage(User("x"), 0, 0);
    // Session i's only message is moved to 55 − i seconds ago, so the last session made has the
    // newest activity, at 1 second ago.
    db->Exec("UPDATE agent_messages SET created_at = ? WHERE session_id = ?", {now_ms - (55 - i) * 1000, s.ID});
    ids.push_back(s.ID);
  }
  // A limit of 0 falls back to 50, so 50 of the 55 sessions come back.
  auto all = ListRecentByTaskPrefix(db.get(), "/w", "job-", 1h, 0);
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front().ID, ids.back());  // newest activity first
  // The newest activity is 1 second old, so its age is at least 1 second.
  EXPECT_GE(all.front().LastMessageAge, 1s);
  EXPECT_EQ(ListRecentByTaskPrefix(db.get(), "/w", "job-", 1h, 3).size(), 3u);
  // A negative limit also falls back to 50.
  EXPECT_EQ(ListRecentByTaskPrefix(db.get(), "/w", "job-", 1h, -1).size(), 50u);
}

TEST_F(SessionStore, HotQueriesUseTheIndexes) {
  auto db = OpenStore();
  struct Case {
    const char* sql;
    const char* index;
  } cases[] = {
      {"SELECT COALESCE(MAX(ordinal), -1) + 1 FROM agent_messages WHERE session_id = 'x'", "agent_messages_session"},
      {"SELECT role FROM agent_messages WHERE session_id = 'x' ORDER BY ordinal", "agent_messages_session"},
      {"DELETE FROM agent_messages WHERE session_id = 'x' AND ordinal > 3", "agent_messages_session"},
      {"SELECT id FROM agent_sessions WHERE status = 'active' AND workspace = '/w' AND started_at >= 0 "
       "ORDER BY started_at DESC LIMIT 1",
       "agent_sessions_active"},
  };
  // Each query must name the expected index in its plan and need no temporary B-tree for sorting.
  for (const auto& c : cases) {
    std::string plan;
    auto rows = db->Query(std::string("EXPLAIN QUERY PLAN ") + c.sql, {});
    while (auto row = rows->Next()) plan += TextAt(*row, 3) + "\n";
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.sql << "\n" << plan;
    EXPECT_EQ(plan.find("USE TEMP B-TREE"), std::string::npos) << plan;
  }
}

TEST_F(SessionStore, ModesOfMissingSessions) {
  auto db = OpenStore();
  EXPECT_EQ(LookupMode(db.get(), "missing"), "");
  // Saving the mode of a missing session, with no store or with an empty id, must neither fail nor
  // create a row.
  SaveMode(db.get(), "missing", "plan");  // no row, no error
  EXPECT_EQ(LookupMode(nullptr, "x"), "");
  SaveMode(nullptr, "x", "plan");
  SaveMode(db.get(), "", "plan");
  EXPECT_EQ(MaxOrdinal(db.get(), "missing"), -1);
}

TEST(SessionGuards, NullStoreAndEmptyArguments) {
  // A default Session has a null Storage, so each of its methods fails its guard.
  Session detached;
  struct Case {
    std::function<void()> call;
    const char* want;
  } cases[] = {
      {[] { New(nullptr, "t", "w", "m"); }, "session.New: nil store"},
      {[] { Resume(nullptr, "id"); }, "session.Resume: nil store or empty id"},
      {[] { FindRecent(nullptr, "w", 1h); }, "session.FindRecent: nil store or empty workspace"},
      {[] { FindRecentByTaskPrefix(nullptr, "w", "p", 1h); },
       "session.FindRecentByTaskPrefix: nil store, empty workspace, or empty prefix"},
      {[] { ListRecentByTaskPrefix(nullptr, "w", "p", 1h, 0); },
       "session.ListRecentByTaskPrefix: nil store, empty workspace, or empty prefix"},
      {[&] { detached.AppendMessage(User("x"), 0, 0); }, "session.AppendMessage: nil session or store"},
      {[&] { detached.History(); }, "session.History: nil session or store"},
      {[&] { detached.End(""); }, "session.End: nil session or store"},
      {[&] { detached.TruncateAfterLastUser(); }, "session.TruncateAfterLastUser: nil session or store"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.want;
    } catch (const zov::Error& e) {
      EXPECT_EQ(e.Message(), c.want);
    }
  }
}

// Empty arguments trip the same guards even when the store is present.
TEST_F(SessionStore, GuardsOnEmptyArgumentsWithAStore) {
  auto db = OpenStore();
  EXPECT_THROW(Resume(db.get(), ""), zov::Error);
  EXPECT_THROW(FindRecent(db.get(), "", 1h), zov::Error);
  EXPECT_THROW(FindRecentByTaskPrefix(db.get(), "/w", "", 1h), zov::Error);
  EXPECT_THROW(ListRecentByTaskPrefix(db.get(), "", "p", 1h, 0), zov::Error);
}

// --- Legacy history in db.sqlite ---------------------------------------------

void MakeLegacy(const std::string& path, bool with_prev_mode, const std::string& session_id) {
  // Builds db.sqlite with the legacy schema and one ended session, "old task" with 7 input tokens
  // and three user messages at ordinals 0 to 2; the CREATE IF NOT EXISTS statements and the caught
  // ALTER let a second call add to the same file.
  auto db = core::sqlite::Database::Open(path);
  db.Exec(
      "CREATE TABLE IF NOT EXISTS agent_sessions (id TEXT PRIMARY KEY, task_name TEXT NOT NULL, workspace TEXT NOT NULL, "
      "model TEXT NOT NULL DEFAULT '', started_at INTEGER NOT NULL, ended_at INTEGER, status TEXT NOT NULL DEFAULT "
      "'active', total_tokens_in INTEGER NOT NULL DEFAULT 0, total_tokens_out INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS agent_messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, ordinal INTEGER NOT "
      "NULL, role TEXT NOT NULL, parts_json TEXT NOT NULL, finished TEXT NOT NULL DEFAULT '', tokens_in INTEGER NOT "
      "NULL DEFAULT 0, tokens_out INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);");
  if (with_prev_mode) {
    try {
      db.Exec("ALTER TABLE agent_sessions ADD COLUMN prev_mode TEXT NOT NULL DEFAULT ''");
    } catch (const std::exception&) {
    }
  }
  db.Prepare("INSERT INTO agent_sessions (id, task_name, workspace, started_at, status, total_tokens_in) "
             "VALUES (?, 'old task', '/w', 1000, 'ended', 7)")
      .Bind(1, session_id)
      .Run();
  if (with_prev_mode) db.Prepare("UPDATE agent_sessions SET prev_mode = 'ask' WHERE id = ?").Bind(1, session_id).Run();
  for (int i = 0; i < 3; ++i) {
    db.Prepare("INSERT INTO agent_messages (id, session_id, ordinal, role, parts_json, created_at) "
               "VALUES (?, ?, ?, 'user', ?, 2000)")
        .BindAll(session_id + "-m" + std::to_string(i), session_id, i,
                 std::string(R"([{"type":"text","data":{"text":"m)") + std::to_string(i) + R"("}}])")
        .Run();
  }
}

TEST_F(SessionStore, LegacyHistoryIsCopiedOnlyIntoAnEmptyStore) {
  for (bool with_prev_mode : {false, true}) {
    SCOPED_TRACE(with_prev_mode);
    // Each variant starts with no sessions.sqlite, so the first Open sees an empty store and
    // copies.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeLegacy(dir_ + "/db.sqlite", with_prev_mode, "legacy-1");
    {
      auto db = OpenStore();
      auto s = Resume(db.get(), "legacy-1");
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(s->TaskName, "old task");
      EXPECT_EQ(TokensIn(db.get(), "legacy-1"), 7);
      // prev_mode is copied when the legacy table has it; otherwise the mode stays empty.
      EXPECT_EQ(LookupMode(db.get(), "legacy-1"), with_prev_mode ? "ask" : "");
      auto history = s->History();
      ASSERT_EQ(history.size(), 3u);
      EXPECT_EQ(history[2].Text(), "m2");
    }
    // Once the store holds a session, later legacy rows are not copied.
    MakeLegacy(dir_ + "/db.sqlite", with_prev_mode, "legacy-2");
    auto db = OpenStore();
    EXPECT_FALSE(Resume(db.get(), "legacy-2").has_value());
    // The legacy rows stay where they were.
    auto legacy = core::sqlite::Database::Open(dir_ + "/db.sqlite");
    auto stmt = legacy.Prepare("SELECT COUNT(*) FROM agent_messages");
    stmt.Step();
    // Copying leaves db.sqlite as it was: all 6 legacy messages are still there.
    EXPECT_EQ(stmt.Int(0), 6);
  }
}

TEST_F(SessionStore, LegacyFileWithoutTablesIsLeftAlone) {
  {
    auto graph = core::sqlite::Database::Open(dir_ + "/db.sqlite");
    // The file exists but holds none of the legacy tables, so nothing is copied and no legacy
    // error is reported.
    graph.Exec("CREATE TABLE nodes (id BLOB PRIMARY KEY)");
  }
  auto db = OpenStore();
  EXPECT_EQ(IntAt(*db->QueryRow("SELECT COUNT(*) FROM agent_sessions", {}), 0), 0);
  // A file that is no database at all is no error either.
  db.reset();
  std::ofstream(dir_ + "/db.sqlite", std::ios::trunc) << "not a database";
  // OpenStore checks that even this file gives no legacy error.
  OpenStore();
}

TEST_F(SessionStore, LegacyFileNameIsBoundNotSpliced) {
  // A data directory whose name holds a quote must still migrate.
  std::string odd = dir_ + "/it's";
  fs::create_directories(odd);
  MakeLegacy(odd + "/db.sqlite", true, "legacy-q");
  auto opened = Open(odd);
  EXPECT_FALSE(opened.legacy_error.has_value());
  EXPECT_TRUE(Resume(opened.db.get(), "legacy-q").has_value());
}

}  // namespace
}  // namespace zov::engine::session
