/*
 * Builds per-turn run records. Request sections are measured as byte counts, a quarter-of-bytes
 * token estimate and a truncated SHA-256 digest, response counts become billed usage with cache
 * percentages, and everything is serialised with ordered JSON so key order is fixed. Recorder
 * keeps one open turn in a heap-allocated State guarded by a mutex. Begin measures and stores the
 * turn, AddToolCall appends to it from any thread, and End takes it out under the lock, then
 * writes the optional debug dumps and the record outside the lock. Failures to create the
 * directory or write a file are swallowed.
 */
#include "engine/runlog/runlog.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/file.h"
#include "core/base/hex.h"
#include "core/base/json.h"
#include "core/base/sha256.h"
#include "core/base/timefmt.h"
#include "core/base/trim.h"
#include "core/base/utf8.h"

namespace zov::engine::runlog {

namespace msg = zov::engine::message;
using ojson = nlohmann::ordered_json;

namespace {

// Byte limit for assistant_text; a cut answer ends up to three bytes longer because of the
// appended marker.
constexpr size_t kAssistantTextLimit = 600;

// Chars counts bytes, not characters, and EstTokens is that divided by 4 rounded down (27 bytes
// give 6); only the first 8 of the 32 digest bytes are kept, as 16 hex digits.
Section Measure(std::string_view text) {
  const std::array<uint8_t, 32> digest = Sha256(text);
  auto chars = static_cast<int64_t>(text.size());
  return Section{.Chars = chars,
                 .EstTokens = chars / 4,
                 .Hash = BytesToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), 8))};
}

// A value that cannot be serialised leaves its section unmeasured.
template <typename F>
Section MeasureJSON(F&& serialise) {
  try {
    return Measure(serialise());
  } catch (const std::exception&) {
    return Section{};
  }
}

// Serialises each message in list order; both the Messages digest and the request dump use it, so
// they see the same form.
ojson MessagesJSON(const std::vector<msg::Message>& messages) {
  ojson out = ojson::array();
  for (const auto& m : messages) out.push_back(msg::ToJSON(m));
  return out;
}

// Sorted by name so that the digest does not depend on registration order.
ojson StableToolsJSON(const std::vector<tools::ToolInfo>& list) {
  std::vector<const tools::ToolInfo*> sorted;
  for (const auto& t : list) sorted.push_back(&t);
  // stable_sort keeps tools with equal names in input order, so duplicates still hash by
  // registration order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->Name < b->Name; });
  ojson out = ojson::array();
  for (const auto* t : sorted) out.push_back(tools::ToJSON(*t));
  return out;
}

ojson SectionJSON(const Section& s) {
  return ojson{{"chars", s.Chars}, {"est_tokens", s.EstTokens}, {"hash", s.Hash}};
}

// Integer division truncates: part 1 of whole 3 gives 33; a zero whole gives 0 instead of dividing
// by zero.
int64_t Percent(int64_t part, int64_t whole) { return whole == 0 ? 0 : 100 * part / whole; }

// The first text part that is not only white space, trimmed and cut to 600
// bytes at a character boundary.
std::string FirstAssistantText(const provider::Response& response) {
  // Parts that are not TextContent, such as reasoning, are skipped, as are text parts that trim to
  // nothing.
  for (const auto& part : response.Parts) {
    const auto* text = std::get_if<msg::TextContent>(&part);
    if (!text) continue;
    std::string_view trimmed = TrimSpace(text->Text);
    if (trimmed.empty()) continue;
    // Exactly 600 trimmed bytes are kept whole; longer text is cut by CutUTF8 without splitting a
    // multi-byte character, then a three-byte marker is appended.
    if (trimmed.size() <= kAssistantTextLimit) return std::string(trimmed);
    return std::string(CutUTF8(trimmed, kAssistantTextLimit)) + "\xE2\x80\xA6";
  }
  return {};
}

// Rejects names that would escape or collapse the runs directory once appended: empty, . and ..,
// any slash, and an embedded NUL.
bool ValidDirName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Read from the environment on every call, so Begin and End can see different values; only the
// exact text 1 turns dumps on.
bool DebugRuns() {
  const char* v = std::getenv("ZOV_DEBUG_RUNS");
  return v && std::string_view(v) == "1";
}

// A lost file only loses that turn's record.
bool WriteQuietly(const std::string& path, const std::string& data, mode_t mode) {
  // Any std::exception from the atomic write becomes false, which End uses to leave the dump path
  // out of the record.
  try {
    WriteFileAtomic(path, data, mode);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Sections MeasureSections(const provider::Request& request) {
  Sections s;
  // System is measured even when empty, while Message stays unmeasured without messages, so an
  // empty digest and an absent one differ.
  s.System = Measure(request.System);
  s.Tools = MeasureJSON([&] { return CompactJSON(StableToolsJSON(request.Tools)); });
  s.Messages = MeasureJSON([&] { return CompactJSON(MessagesJSON(request.Messages)); });
  if (!request.Messages.empty()) {
    s.Message = MeasureJSON([&] { return CompactJSON(msg::ToJSON(request.Messages.back())); });
  }
  return s;
}

Usage UsageOf(const provider::Response& r) {
  // Example: input 1000 and cached 3000 give CachedPct 75; creation 200 and read 800 give ReusePct
  // 800 of 2000, 40.
  return Usage{.InputTokens = r.InputTokens,
               .OutputTokens = r.OutputTokens,
               .CacheCreationInputTokens = r.CacheCreationTokens,
               .CacheReadInputTokens = r.CacheReadTokens,
               .CachedPct = Percent(r.CachedInputTokens, r.InputTokens + r.CachedInputTokens),
               .ReusePct = Percent(r.CacheReadTokens, r.InputTokens + r.CacheCreationTokens + r.CacheReadTokens)};
}

std::string TurnJSON(const Turn& t) {
  // ordered_json keeps insertion order, so the order of these assignments is the file's key order,
  // which golden files compare byte for byte.
  ojson out = ojson::object();
  out["schema_version"] = 1;
  out["session_id"] = t.SessionID;
  out["turn"] = t.Number;
  out["ts"] = t.Ts;
  out["model"] = t.Model;
  if (!t.TaskName.empty()) out["task_name"] = t.TaskName;
  out["duration_ms"] = t.DurationMs;
  out["sections"] = ojson{{"system", SectionJSON(t.Measured.System)},
                          {"tools", SectionJSON(t.Measured.Tools)},
                          {"messages", SectionJSON(t.Measured.Messages)},
                          {"message", SectionJSON(t.Measured.Message)}};
  out["usage"] = ojson{{"input_tokens", t.Billed.InputTokens},
                       {"output_tokens", t.Billed.OutputTokens},
                       {"cache_creation_input_tokens", t.Billed.CacheCreationInputTokens},
                       {"cache_read_input_tokens", t.Billed.CacheReadInputTokens},
                       {"cached_pct", t.Billed.CachedPct},
                       {"reuse_pct", t.Billed.ReusePct}};
  // An empty list is written as null rather than [], and a call's error fields appear only when
  // set.
  if (t.ToolCalls.empty()) {
    out["tool_calls"] = nullptr;
  } else {
    ojson calls = ojson::array();
    for (const auto& c : t.ToolCalls) {
      ojson call{{"name", c.Name},
                 {"input_bytes", c.InputBytes},
                 {"output_bytes", c.OutputBytes},
                 {"duration_ms", c.DurationMs}};
      if (!c.Error.empty()) call["error"] = c.Error;
      if (!c.ErrorDetail.empty()) call["error_detail"] = c.ErrorDetail;
      calls.push_back(std::move(call));
    }
    out["tool_calls"] = std::move(calls);
  }
  if (!t.FinishReason.empty()) out["finish_reason"] = t.FinishReason;
  if (!t.AssistantText.empty()) out["assistant_text"] = t.AssistantText;
  if (!t.RequestPath.empty()) out["request_path"] = t.RequestPath;
  if (!t.ResponsePath.empty()) out["response_path"] = t.ResponsePath;
  return IndentedJSON(out);
}

std::string RequestDumpJSON(const provider::Request& r) {
  // The keys are listed alphabetically here and ordered_json keeps them as given, so the dump's
  // order comes from this list.
  return IndentedJSON(ojson{{"max_tokens", r.MaxTokens},
                            {"messages", MessagesJSON(r.Messages)},
                            {"model", r.Model},
                            {"system", r.System},
                            {"tools", StableToolsJSON(r.Tools)}});
}

std::string ResponseDumpJSON(const provider::Response& r) {
  ojson parts = ojson::array();
  for (const auto& p : r.Parts) parts.push_back(msg::ToJSON(p));
  return IndentedJSON(ojson{{"cache_creation_tokens", r.CacheCreationTokens},
                            {"cache_read_tokens", r.CacheReadTokens},
                            {"cached_input_tokens", r.CachedInputTokens},
                            {"finish_reason", r.FinishReason},
                            {"input_tokens", r.InputTokens},
                            {"output_tokens", r.OutputTokens},
                            {"parts", std::move(parts)},
                            {"provider_note", r.ProviderNote}});
}

// --- Recorder ---------------------------------------------------------------

struct OpenTurn {
  int number = 0;
  std::string model;
  // Wall clock for the record's timestamp; the steady clock below measures duration so clock
  // adjustments during the turn do not skew it.
  std::chrono::system_clock::time_point started;
  std::chrono::steady_clock::time_point started_steady;
  Sections sections;
  std::vector<ToolCall> tool_calls;
  std::optional<provider::Request> request;  // kept only for the debug dump
};

// The mutex guards only turn; dir, session_id and task_name are set once in New and only read
// afterwards.
struct Recorder::State {
  std::string dir;
  std::string session_id;
  std::string task_name;
  std::mutex mu;
  std::optional<OpenTurn> turn;
};

// Defined here, where State is complete, because a unique_ptr to an incomplete type cannot be
// destroyed in the header; a moved-from recorder holds a null state and so is absent.
Recorder::Recorder() = default;
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;
Recorder::~Recorder() = default;

Recorder Recorder::New(const std::string& data_dir, std::string_view session_id, std::string_view task_name) {
  Recorder rec;
  // Validation comes before any directory is touched, so a rejected session id creates nothing.
  if (data_dir.empty() || !ValidDirName(session_id)) return rec;
  std::string dir = data_dir + "/runs/" + std::string(session_id);
  try {
    MakeDirs(dir, 0755);
  } catch (const std::exception&) {
    return rec;
  }
  // State is allocated only after MakeDirs succeeded, so a present recorder's directory existed
  // when it was made.
  rec.state_ = std::make_unique<State>();
  rec.state_->dir = std::move(dir);
  rec.state_->session_id = std::string(session_id);
  rec.state_->task_name = std::string(task_name);
  return rec;
}

std::string Recorder::Dir() const { return state_ ? state_->dir : std::string(); }

void Recorder::Begin(int turn, const provider::Request& request) {
  if (!state_) return;
  // Measuring happens before the lock is taken, keeping the critical section to one assignment;
  // started_steady is taken first, so the duration includes this measuring.
  OpenTurn t{.number = turn,
             .model = request.Model,
             .started = std::chrono::system_clock::now(),
             .started_steady = std::chrono::steady_clock::now(),
             .sections = MeasureSections(request)};
  // The copy of the whole conversation is only worth its cost for the dump.
  if (DebugRuns()) t.request = request;
  std::lock_guard lock(state_->mu);
  // Assignment replaces any open turn, dropping its collected tool calls without writing a record.
  state_->turn = std::move(t);
}

void Recorder::AddToolCall(const ToolCall& call) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  // Without an open turn the call is dropped, including calls that arrive after End has taken the
  // turn.
  if (state_->turn) state_->turn->tool_calls.push_back(call);
}

void Recorder::End(const provider::Response* response, const std::exception* error) {
  if (!state_) return;
  std::optional<OpenTurn> open;
  {
    std::lock_guard lock(state_->mu);
    // Swapping the turn out under the lock closes it at once; formatting and writing below run
    // unlocked, and concurrent AddToolCall calls then see no turn.
    open.swap(state_->turn);
  }
  // End with no open turn, such as a second End, writes nothing.
  if (!open) return;
  Turn t{.SessionID = state_->session_id,
         .Number = open->number,
         .Ts = FormatRFC3339(open->started),
         .Model = open->model,
         .TaskName = state_->task_name,
         .DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             open->started_steady)
                           .count(),
         .Measured = open->sections,
         .ToolCalls = std::move(open->tool_calls)};
  // Without a response Billed keeps its zeros, and finish_reason and assistant_text stay empty and
  // are omitted.
  if (response) {
    t.Billed = UsageOf(*response);
    t.FinishReason = response->FinishReason;
    t.AssistantText = FirstAssistantText(*response);
  }
  // The error is recorded only when the response gave no usable text, so an answer wins over the
  // failure.
  if (error && t.AssistantText.empty()) t.AssistantText = std::string("ERROR: ") + error->what();
  // DebugRuns is read again here; the request dump needs the copy made in Begin, so switching the
  // variable on between Begin and End dumps only the response.
  if (DebugRuns()) {
    // Dumps hold the whole conversation: readable by the owner only.
    if (open->request) {
      std::string path = fmt::format("{}/{}.request.json", state_->dir, t.Number);
      // The path enters the record only when the write succeeded.
      if (WriteQuietly(path, RequestDumpJSON(*open->request), 0600)) t.RequestPath = path;
    }
    if (response) {
      std::string path = fmt::format("{}/{}.response.json", state_->dir, t.Number);
      if (WriteQuietly(path, ResponseDumpJSON(*response), 0600)) t.ResponsePath = path;
    }
  }
  // The record is written last so it can name the dumps; a failed write is ignored and leaves no
  // file for this turn.
  WriteQuietly(fmt::format("{}/{}.json", state_->dir, t.Number), TurnJSON(t), 0644);
}

}  // namespace zov::engine::runlog
