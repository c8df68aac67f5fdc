/*
 * Tests the part accessors and the JSON form of messages. The checks cover the joined text and the
 * copied tool calls, Base64 of attachment bytes, the key names and their order in every part, the
 * time format, and which message fields are left out when empty. JSON is compared as CompactJSON
 * text, so both key order and escaping are part of each expectation.
 */
#include "engine/message/message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/json.h"

namespace zov::engine::message {
namespace {

using namespace std::chrono;

TEST(Message, TextJoinsTextPartsOnly) {
  Message m{.Role = kRoleAssistant,
            .Parts = {TextContent{"Hello"}, ReasoningContent{"hmm"}, ToolCall{.ID = "c1"},
                      BinaryContent{.Data = "x"}, TextContent{"world"}}};
  // Reasoning, tool call and binary parts contribute nothing, and the two texts join with no
  // separator.
  EXPECT_EQ(m.Text(), "Helloworld");
  EXPECT_EQ(Message{}.Text(), "");
}

TEST(Message, ToolCallsAreCopiesInOrder) {
  Message m{.Role = kRoleAssistant,
            .Parts = {ReasoningContent{"think"}, ToolCall{.ID = "a", .Name = "view"},
                      ToolCall{.ID = "b", .Name = "grep"}}};
  EXPECT_EQ(m.Text(), "");
  auto calls = m.ToolCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ID, "a");
  EXPECT_EQ(calls[1].ID, "b");
  calls[0].Name = "changed";
  // The edited copy does not reach the call held in Parts[1].
  EXPECT_EQ(std::get<ToolCall>(m.Parts[1]).Name, "view");

  Message results{.Role = kRoleUser, .Parts = {ToolResult{.ToolCallID = "a", .Content = "ok"}}};
  // A ToolResult is not a ToolCall, so a message of results has no calls.
  EXPECT_TRUE(results.ToolCalls().empty());
}

TEST(Message, PartStrings) {
  EXPECT_EQ(TextContent{"t"}.String(), "t");
  EXPECT_EQ(ReasoningContent{"r"}.String(), "r");
  EXPECT_EQ(BinaryContent{}.Base64(), "");
  // The explicit length 5 keeps the final NUL byte, so five bytes are encoded into eight
  // characters ending in one '='.
  EXPECT_EQ(BinaryContent{.Data = std::string("\x89PNG\0", 5)}.Base64(), "iVBORwA=");
}

TEST(MessageJSON, KeysAndForms) {
  Message m{.Role = kRoleAssistant,
            .Parts = {TextContent{"a<b>&c"}, ReasoningContent{"r"},
                      BinaryContent{.Path = "p.png", .MIMEType = "image/png", .Data = "hi"},
                      ToolCall{.ID = "c1", .Name = "view", .Input = "{}", .Type = "tool_use", .Finished = true},
                      ToolResult{.ToolCallID = "c1", .Name = "view", .Content = "out", .Metadata = "m", .IsError = true}},
            .Time = sys_days{2025y / March / 1} + 12h + 5s + 120ms,
            .Model = "m1",
            .Finished = "tool_use"};
  EXPECT_EQ(CompactJSON(ToJSON(m)),
            R"({"role":"assistant","parts":[{"text":"a\u003cb\u003e\u0026c"},{"thinking":"r"},)"
            R"({"path":"p.png","mime_type":"image/png","data":"aGk="},)"
            R"({"id":"c1","name":"view","input":"{}","type":"tool_use","finished":true},)"
            R"({"tool_call_id":"c1","name":"view","content":"out","metadata":"m","is_error":true}],)"
            R"("time":"2025-03-01T12:00:05.12Z","model":"m1","finished":"tool_use"})");
}

TEST(MessageJSON, UnsetTimeIsWrittenAndEmptyFieldsLeftOut) {
  Message m{.Role = kRoleUser};
  // With Model and Finished empty, only role, parts and the zero time remain.
  EXPECT_EQ(CompactJSON(ToJSON(m)), R"({"role":"user","parts":[],"time":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace zov::engine::message
