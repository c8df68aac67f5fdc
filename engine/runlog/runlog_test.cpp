/*
 * Tests the run log at two levels: the pure functions (TurnJSON against golden files, usage
 * percentages, section digests) and a Recorder writing into a temporary data directory. Recorder
 * tests read the written files back and compare them with golden files after splicing in the
 * clock-dependent values. They also check permission bits and drive the environment switch for
 * debug dumps. The fixture clears ZOV_DEBUG_RUNS first because DebugRuns reads the environment at
 * each Begin and End.
 */
#include "engine/runlog/runlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/file.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::runlog {
namespace {

namespace fs = std::filesystem;
namespace msg = zov::engine::message;

// Golden files sit under engine/runlog/testdata in the source tree and are compared byte for byte,
// so they must match TurnJSON's indentation and lack of a final line feed.
std::string Golden(const std::string& name) {
  return ReadFile(std::string(ZOV_SOURCE_DIR) + "/engine/runlog/testdata/" + name);
}

class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ZOV_DEBUG_RUNS");
  }
  // Each test gets its own temporary directory as the data directory; the recorder creates
  // runs/<session> inside it.
  testutil::TempDir tmp_{"zov-runlog"};
  std::string dir_ = tmp_.Path();
};

// Tools are listed view before grep so that sorting by name has work to do; the 27-byte system
// prompt measures as 27 bytes and 6 estimated tokens.
provider::Request SampleRequest() {
  return provider::Request{
      .Model = "model-a",
      .System = "You are a careful engineer.",
      .Messages = {msg::Message{.Role = "user", .Parts = {msg::TextContent{"Fix the build"}}},
                   msg::Message{.Role = "assistant",
                                .Parts = {msg::ToolCall{.ID = "c1", .Name = "view", .Input = R"({"path":"a.go"})"}}}},
      .Tools = {tools::ToolInfo{.Name = "view",
                                .Description = "Show a file",
                                .Parameters = {{"path", {{"type", "string"}}}},
                                .Required = {"path"}},
                tools::ToolInfo{.Name = "grep", .Description = "Search"}},
      .MaxTokens = 4096};
}

// The reasoning part and the whitespace-only text are skipped, so the recorded answer is the
// trimmed third part; the counts give CachedPct 3000 of 4000, 75, and ReusePct 800 of 2000, 40.
provider::Response SampleResponse() {
  return provider::Response{.Parts = {msg::ReasoningContent{"hm"}, msg::TextContent{"  \n "},
                                      msg::TextContent{"  The build is fixed.  "}},
                            .FinishReason = "end_turn",
                            .InputTokens = 1000,
                            .OutputTokens = 50,
                            .CachedInputTokens = 3000,
                            .CacheCreationTokens = 200,
                            .CacheReadTokens = 800,
                            .ProviderNote = "note"};
}

// The record with the two values that depend on the clock replaced.
std::string WithClockValues(std::string golden, const std::string& written) {
  // Takes ts and duration_ms from the written record and puts them where the @TS@ and @DURATION@
  // markers stand, so every other byte of the golden file is still checked.
  auto j = nlohmann::json::parse(written);
  auto replace = [&](const std::string& from, const std::string& to) {
    auto at = golden.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    golden.replace(at, from.size(), to);
  };
  replace("@TS@", j["ts"].get<std::string>());
  replace("@DURATION@", std::to_string(j["duration_ms"].get<int64_t>()));
  return golden;
}

TEST(TurnRecord, MatchesGoldenFiles) {
  // ok measures only System and leaves the other three sections at their zero defaults.
  Turn ok{.SessionID = "s-1",
          .Number = 3,
          .Ts = "2025-03-01T12:00:05Z",
          .Model = "model-a",
          .TaskName = "fix-build",
          .DurationMs = 1234,
          .Measured = {.System = {27, 6, "0123456789abcdef"}},
          .Billed = {.InputTokens = 1000, .OutputTokens = 50, .CachedPct = 75},
          .FinishReason = "end_turn",
          .AssistantText = "Done <ok> & \"quoted\""};
  EXPECT_EQ(TurnJSON(ok), Golden("turn_no_tools.json"));

  // failed has no task name and no finish reason, so those keys must be absent, and its second
  // call carries both error fields.
  Turn failed{.SessionID = "s-1",
              .Number = 0,
              .Ts = "2025-03-01T12:00:00Z",
              .Model = "model-a",
              .DurationMs = 9,
              .ToolCalls = {{.Name = "view", .InputBytes = 20, .OutputBytes = 900, .DurationMs = 4},
                            {.Name = "bash", .InputBytes = 30, .DurationMs = 7, .Error = "timeout",
                             .ErrorDetail = "killed after 120s"}},
              .AssistantText = "ERROR: connection reset"};
  EXPECT_EQ(TurnJSON(failed), Golden("turn_failed.json"));
}

// In the second case reuse is 800 of 100 + 100 + 800, 80; the last case gives 1 of 3 for both
// shares, 33 after truncation.
TEST(TurnRecord, UsagePercentages) {
  struct Case {
    int64_t input, cached, creation, read, want_cached, want_reuse;
  } cases[] = {
      {1000, 3000, 0, 0, 75, 0},
      {100, 0, 100, 800, 0, 80},
      {0, 0, 0, 0, 0, 0},     // no divisor: 0
      {2, 1, 0, 1, 33, 33},   // rounded toward zero
  };
  for (const auto& c : cases) {
    Usage u = UsageOf(provider::Response{.InputTokens = c.input,
                                         .CachedInputTokens = c.cached,
                                         .CacheCreationTokens = c.creation,
                                         .CacheReadTokens = c.read});
    EXPECT_EQ(u.CachedPct, c.want_cached);
    EXPECT_EQ(u.ReusePct, c.want_reuse);
  }
}

TEST(TurnRecord, SectionDigests) {
  provider::Request a = SampleRequest();
  provider::Request b = a;
  // Swapping the two tools changes only registration order, which the sorted tool JSON removes.
  std::swap(b.Tools[0], b.Tools[1]);
  Sections sa = MeasureSections(a), sb = MeasureSections(b);
  EXPECT_EQ(sa.Tools, sb.Tools);  // registration order does not matter
  // sha256("You are a careful engineer.") begins with these 8 bytes.
  EXPECT_EQ(sa.System, (Section{27, 6, "4968d5ad961d1566"}));

  // The description change makes the tool content differ; appending a message then changes both
  // the history and the last-message digests.
  b.Tools[0].Description = "Show a file (changed)";
  EXPECT_NE(MeasureSections(b).Tools.Hash, sa.Tools.Hash);
  b.Messages.push_back(msg::Message{.Role = "user", .Parts = {msg::TextContent{"next"}}});
  Sections sc = MeasureSections(b);
  EXPECT_NE(sc.Messages.Hash, sa.Messages.Hash);
  EXPECT_NE(sc.Message.Hash, sa.Message.Hash);
  // The two-message history serialises longer than its last message alone.
  EXPECT_GT(sa.Messages.Chars, sa.Message.Chars);

  // An empty request shows the asymmetry: Message stays at 0, 0, "" while System is hashed even
  // with no text.
  Sections empty = MeasureSections(provider::Request{});
  EXPECT_EQ(empty.Message, Section{});  // no messages: unmeasured
  EXPECT_EQ(empty.System.Chars, 0);
  EXPECT_EQ(empty.System.Hash, "e3b0c44298fc1c14");  // the empty text is still measured
}

// Turn 0 with two tool calls and the sample response; without ZOV_DEBUG_RUNS no dump appears, and
// the record gets mode 0644.
TEST_F(RunLog, RecordsATurnFile) {
  Recorder rec = Recorder::New(dir_, "sess-1", "fix-build");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec.Dir(), dir_ + "/runs/sess-1");
  rec.Begin(0, SampleRequest());
  rec.AddToolCall({.Name = "view", .InputBytes = 15, .OutputBytes = 120, .DurationMs = 3});
  rec.AddToolCall({.Name = "bash", .InputBytes = 40, .OutputBytes = 0, .DurationMs = 2000, .Error = "exit",
                   .ErrorDetail = "exit status 2"});
  provider::Response response = SampleResponse();
  rec.End(&response, nullptr);
  std::string written = ReadFile(dir_ + "/runs/sess-1/0.json");
  // The comparison goes through WithClockValues because ts and duration_ms come from the real
  // clock.
  EXPECT_EQ(written, WithClockValues(Golden("turn_recorded.json"), written));
  EXPECT_FALSE(fs::exists(dir_ + "/runs/sess-1/0.request.json"));
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/runs/sess-1/0.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RunLog, FailedCallAndAnswerCut) {
  // The empty task name must be left out of the record.
  Recorder rec = Recorder::New(dir_, "s", "");
  rec.Begin(1, SampleRequest());
  // With a null response usage is all zeros, finish_reason is omitted, and the error becomes
  // assistant_text.
  std::runtime_error boom("provider: connection refused");
  rec.End(nullptr, &boom);
  auto failed = nlohmann::json::parse(ReadFile(dir_ + "/runs/s/1.json"));
  EXPECT_EQ(failed["usage"],
            nlohmann::json::parse(R"({"input_tokens":0,"output_tokens":0,"cache_creation_input_tokens":0,)"
                                  R"("cache_read_input_tokens":0,"cached_pct":0,"reuse_pct":0})"));
  EXPECT_FALSE(failed.contains("finish_reason"));
  EXPECT_FALSE(failed.contains("task_name"));
  EXPECT_EQ(failed["assistant_text"], "ERROR: provider: connection refused");
  EXPECT_TRUE(failed["tool_calls"].is_null());

  // The first text that is not only white space, cut to 600 bytes; an
  // answer's text wins over the error.
  std::string long_text(598, 'a');
  long_text += "\xC3\xA9\xC3\xA9";  // a cut at 600 would split the second é
  // Total 598 + 4 + 98 = 700 bytes, so the cut applies, and the expected text keeps the first é
  // whole before the marker.
  long_text += std::string(98, 'b');
  provider::Response response{.Parts = {msg::TextContent{" \t "}, msg::TextContent{long_text}}};
  rec.Begin(2, SampleRequest());
  // Both an answer and an error are passed; the answer's text is expected.
  rec.End(&response, &boom);
  auto cut = nlohmann::json::parse(ReadFile(dir_ + "/runs/s/2.json"));
  EXPECT_EQ(cut["assistant_text"], std::string(598, 'a') + "\xC3\xA9\xE2\x80\xA6");

  // Plain ASCII over the limit is cut at exactly 600 bytes before the marker.
  response.Parts = {msg::TextContent{std::string(700, 'x')}};
  rec.Begin(3, SampleRequest());
  rec.End(&response, nullptr);
  auto plain = nlohmann::json::parse(ReadFile(dir_ + "/runs/s/3.json"));
  EXPECT_EQ(plain["assistant_text"], std::string(600, 'x') + "\xE2\x80\xA6");
}

TEST_F(RunLog, DumpsOnlyWhenDebugRunsIsExactlyOne) {
  // Every value but the exact 1, including 1 followed by a space, leaves dumps off; the quiet
  // session is reused, so 0.json is rewritten each round.
  for (const char* value : {"true", "yes", "1 ", "0", ""}) {
    ::setenv("ZOV_DEBUG_RUNS", value, 1);
    Recorder rec = Recorder::New(dir_, "quiet", "");
    rec.Begin(0, SampleRequest());
    provider::Response response = SampleResponse();
    rec.End(&response, nullptr);
    EXPECT_FALSE(fs::exists(dir_ + "/runs/quiet/0.request.json")) << value;
    EXPECT_FALSE(fs::exists(dir_ + "/runs/quiet/0.response.json")) << value;
    EXPECT_FALSE(nlohmann::json::parse(ReadFile(dir_ + "/runs/quiet/0.json")).contains("request_path"));
  }
  ::setenv("ZOV_DEBUG_RUNS", "1", 1);
  Recorder rec = Recorder::New(dir_, "loud", "");
  rec.Begin(0, SampleRequest());
  provider::Response response = SampleResponse();
  rec.End(&response, nullptr);
  std::string request_path = dir_ + "/runs/loud/0.request.json";
  std::string response_path = dir_ + "/runs/loud/0.response.json";
  auto record = nlohmann::json::parse(ReadFile(dir_ + "/runs/loud/0.json"));
  EXPECT_EQ(record["request_path"], request_path);
  EXPECT_EQ(record["response_path"], response_path);
  // The dumps compare byte for byte with golden files, in the alphabetical key order
  // RequestDumpJSON and ResponseDumpJSON build.
  EXPECT_EQ(ReadFile(request_path), Golden("request_dump.json"));
  EXPECT_EQ(ReadFile(response_path), Golden("response_dump.json"));
  for (const auto& path : {request_path, response_path}) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  // Without a response only the request is dumped.
  rec.Begin(1, SampleRequest());
  // End with neither response nor error still dumps the request copied in Begin, since the
  // variable was already 1 then.
  rec.End(nullptr, nullptr);
  EXPECT_TRUE(fs::exists(dir_ + "/runs/loud/1.request.json"));
  EXPECT_FALSE(fs::exists(dir_ + "/runs/loud/1.response.json"));
}

TEST_F(RunLog, AbsentRecorderIgnoresEverything) {
  // Each id is rejected before any directory is made; the NUL case is built with an explicit
  // length so the NUL survives, and calls on the absent recorder must do nothing.
  for (std::string_view id : {std::string_view(""), std::string_view("."), std::string_view(".."),
                              std::string_view("a/b"), std::string_view("../up"), std::string_view("a\0b", 3)}) {
    Recorder rec = Recorder::New(dir_, id, "task");
    EXPECT_FALSE(rec) << id;
    rec.Begin(0, SampleRequest());
    rec.AddToolCall({.Name = "view"});
    rec.End(nullptr, nullptr);
  }
  EXPECT_FALSE(Recorder::New("", "s", ""));
  // Neither the a/b nor the ../up id left a directory behind.
  EXPECT_FALSE(fs::exists(dir_ + "/runs/a"));
  EXPECT_FALSE(fs::exists(dir_ + "/up"));
  // A data directory that cannot hold runs/ gives no recorder either.
  WriteFileAtomic(dir_ + "/file", "x");
  // A regular file where the data directory should be makes directory creation fail.
  EXPECT_FALSE(Recorder::New(dir_ + "/file", "s", ""));
}

TEST_F(RunLog, ToolCallsOutsideATurnAreIgnored) {
  Recorder rec = Recorder::New(dir_, "s", "");
  rec.AddToolCall({.Name = "before"});
  rec.End(nullptr, nullptr);  // no open turn: no file
  EXPECT_FALSE(fs::exists(dir_ + "/runs/s/0.json"));
  rec.Begin(0, SampleRequest());
  rec.End(nullptr, nullptr);
  // A call after End finds no open turn, and the record already written keeps tool_calls null.
  rec.AddToolCall({.Name = "after"});
  EXPECT_TRUE(nlohmann::json::parse(ReadFile(dir_ + "/runs/s/0.json"))["tool_calls"].is_null());

  // A second Begin replaces the open turn with its calls.
  rec.Begin(1, SampleRequest());
  rec.AddToolCall({.Name = "dropped"});
  // The second Begin discards turn 1 with its call, so 1.json is never written and turn 2 starts
  // with no calls.
  rec.Begin(2, SampleRequest());
  rec.End(nullptr, nullptr);
  EXPECT_FALSE(fs::exists(dir_ + "/runs/s/1.json"));
  EXPECT_TRUE(nlohmann::json::parse(ReadFile(dir_ + "/runs/s/2.json"))["tool_calls"].is_null());
}

TEST_F(RunLog, ConcurrentToolCallsAreAllKept) {
  Recorder rec = Recorder::New(dir_, "s", "");
  rec.Begin(0, SampleRequest());
  std::vector<std::thread> threads;
  // Eight threads each add 50 calls to the same open turn; all 400 must survive, which rests on
  // the mutex in AddToolCall.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&rec, t] {
      for (int i = 0; i < 50; ++i) rec.AddToolCall({.Name = "t" + std::to_string(t), .DurationMs = i});
    });
  }
  for (auto& th : threads) th.join();
  rec.End(nullptr, nullptr);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir_ + "/runs/s/0.json"))["tool_calls"].size(), 400u);
}

}  // namespace
}  // namespace zov::engine::runlog
