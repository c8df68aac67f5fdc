// The conversation record shared by providers, tools, agents and front ends.
//
// A Message is a role and an ordered list of content parts held by value:
//
//   Message m{.Role = "assistant", .Parts = {TextContent{"Done."}, ToolCall{.ID = "c1", .Name = "view"}}};
//   m.Text();       // "Done."
//   m.ToolCalls();  // one copy of the call
//
// Its JSON form (ToJSON) is for output and measurement only: parts carry no
// mark of their kind, so it is never read back. Stored conversations use the
// session store's own envelope.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zov::engine::message {

inline constexpr char kRoleUser[] = "user";
inline constexpr char kRoleAssistant[] = "assistant";
inline constexpr char kRoleSystem[] = "system";

// Plain text.
struct TextContent {
  std::string Text;
  const std::string& String() const { return Text; }
  bool operator==(const TextContent&) const = default;
};

// The model's reasoning text.
struct ReasoningContent {
  std::string Thinking;
  const std::string& String() const { return Thinking; }
  bool operator==(const ReasoningContent&) const = default;
};

// An attachment such as an image: the file it came from, its media type and
// its bytes.
struct BinaryContent {
  std::string Path;
  std::string MIMEType;
  std::string Data;
  // Data in standard Base64 with padding, no data-URL prefix; empty for no bytes.
  std::string Base64() const;
  bool operator==(const BinaryContent&) const = default;
};

// One tool call asked for by the model. Input is the arguments as JSON text;
// Type is the call kind as the provider reported it (e.g. "tool_use");
// Finished tells whether Input is complete.
struct ToolCall {
  std::string ID;
  std::string Name;
  std::string Input;
  std::string Type;
  bool Finished = false;
  bool operator==(const ToolCall&) const = default;
};

// The answer to one ToolCall, named by its ToolCallID.
struct ToolResult {
  std::string ToolCallID;
  std::string Name;
  std::string Content;
  std::string Metadata;
  bool IsError = false;
  bool operator==(const ToolResult&) const = default;
};

// The closed family of content parts.
using ContentPart = std::variant<TextContent, ReasoningContent, BinaryContent, ToolCall, ToolResult>;

using Time = std::chrono::system_clock::time_point;

// One message of a conversation. The model's answer (text, reasoning, tool
// calls) is one "assistant" message; the results of those calls travel back
// together in the next "user" message; "system" messages are harness notes.
struct Message {
  std::string Role;
  std::vector<ContentPart> Parts;
  std::optional<std::chrono::system_clock::time_point> Time;  // unset is written as the zero time, year 1
  std::string Model;         // the model that produced an assistant message
  std::string Finished;      // the provider's stop reason, e.g. "end_turn"

  // The texts of all TextContent parts in order, joined with nothing between.
  std::string Text() const;
  // Copies of the ToolCall parts in order.
  std::vector<ToolCall> ToolCalls() const;

  bool operator==(const Message&) const = default;
};

// JSON of one part: its own fields only, keys as listed in the structs above
// in snake case (text; thinking; path, mime_type, data; id, name, input,
// type, finished; tool_call_id, name, content, metadata, is_error).
nlohmann::ordered_json ToJSON(const ContentPart& part);

// JSON of a message: role, parts, time (always), model and finished (left
// out when empty).
nlohmann::ordered_json ToJSON(const Message& message);

// A message time in RFC 3339 with fractional seconds as needed, in UTC;
// "0001-01-01T00:00:00Z" when unset.
std::string FormatTime(const std::optional<Time>& time);

}  // namespace zov::engine::message
