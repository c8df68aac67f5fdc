// Per-turn run logs: one small JSON record per turn of an agent run, in
// runs/<session id>/<turn>.json under the project's data directory.
//
// A record holds the size and a short digest of each request section
// (system prompt, tool list, whole history, latest message), the billed
// tokens with the prompt-cache shares, the turn's tool calls and the start
// of the answer; comparing digests of consecutive turns shows which section
// changed. With ZOV_DEBUG_RUNS=1 the raw request and response are dumped
// beside it as <turn>.request.json and <turn>.response.json.
//
//   Recorder rec = Recorder::New(data_dir, session_id, task_name);
//   rec.Begin(turn, request);
//   rec.AddToolCall({.Name = "view", .InputBytes = 20, .OutputBytes = 900, .DurationMs = 4});
//   rec.End(&response, nullptr);
//
// Nothing here fails a run: an absent recorder ignores every call and a
// file that cannot be written is simply missing.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider/request.h"

namespace zov::engine::runlog {

// One tool call of a turn (not the message part).
struct ToolCall {
  std::string Name;
  int64_t InputBytes = 0;   // size of the call's input JSON
  int64_t OutputBytes = 0;  // size of the tool's output
  int64_t DurationMs = 0;
  std::string Error;        // the tool's error class, empty when it succeeded
  std::string ErrorDetail;
};

// The size of one measured text: bytes, bytes / 4, and the first 8 bytes of
// its SHA-256 digest in hexadecimal. An unmeasured section is 0, 0, "".
struct Section {
  int64_t Chars = 0;
  int64_t EstTokens = 0;
  std::string Hash;
  bool operator==(const Section&) const = default;
};

struct Sections {
  Section System;    // the system prompt
  Section Tools;     // the tool descriptions sorted by name, as JSON
  Section Messages;  // the whole message list as JSON
  Section Message;   // the last message as JSON
};

// Billed tokens. CachedPct = 100 × cached ÷ (input + cached); ReusePct =
// 100 × cache read ÷ (input + cache creation + cache read); both rounded
// toward zero, 0 when the divisor is 0.
struct Usage {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CacheCreationInputTokens = 0;
  int64_t CacheReadInputTokens = 0;
  int64_t CachedPct = 0;
  int64_t ReusePct = 0;
};

// The record written to <turn>.json.
struct Turn {
  std::string SessionID;
  int Number = 0;
  std::string Ts;  // the turn's start, RFC 3339 in UTC, whole seconds
  std::string Model;
  std::string TaskName;
  int64_t DurationMs = 0;
  Sections Measured;
  Usage Billed;
  std::vector<ToolCall> ToolCalls;  // written as null when empty
  std::string FinishReason;
  std::string AssistantText;
  std::string RequestPath;
  std::string ResponsePath;
};

// Measures the sections of a request.
Sections MeasureSections(const provider::Request& request);

// The usage figures of a response.
Usage UsageOf(const provider::Response& response);

// The record as written: keys in fixed order, two-space indentation, no
// final line feed; task_name, finish_reason, assistant_text and the dump
// paths left out when empty.
std::string TurnJSON(const Turn& turn);

// The debug dumps: keys in alphabetical order, two-space indentation.
std::string RequestDumpJSON(const provider::Request& request);
std::string ResponseDumpJSON(const provider::Response& response);

// Records the turns of one agent run. Begin and End are called from the
// run's own thread; AddToolCall may be called from several threads at once.
class Recorder {
 public:
  // A recorder for runs/<session_id> under data_dir, creating the directory;
  // an absent recorder when data_dir or session_id is empty, when session_id
  // cannot name a directory (holds '/' or NUL, or is "." or ".."), or when
  // the directory cannot be created.
  static Recorder New(const std::string& data_dir, std::string_view session_id, std::string_view task_name);

  Recorder();  // absent
  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  ~Recorder();

  explicit operator bool() const { return state_ != nullptr; }
  // The run's directory; empty for an absent recorder.
  std::string Dir() const;

  // Opens turn `turn` just before its request is sent, replacing a turn
  // that is still open.
  void Begin(int turn, const provider::Request& request);
  // Adds a finished tool call to the open turn; ignored when none is open.
  void AddToolCall(const ToolCall& call);
  // Writes the open turn's files and closes it. response is null when
  // sending failed; error is the turn's failure, if any.
  void End(const provider::Response* response, const std::exception* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zov::engine::runlog
