/*
 * Implements the message accessors and the JSON output declared in message.h. Text and ToolCalls
 * scan Parts in order and keep only one variant alternative. PartWriter is a visitor with one
 * overload per ContentPart alternative, and ToJSON(ContentPart) applies it through std::visit.
 * ToJSON(Message) then puts those part objects inside an ordered object, so keys come out in
 * insertion order.
 */
#include "engine/message/message.h"

#include <nlohmann/json.hpp>

#include "core/base/base64.h"
#include "core/base/timefmt.h"

namespace zov::engine::message {

std::string BinaryContent::Base64() const { return Base64Encode(Data); }

std::string Message::Text() const {
  std::string out;
  for (const auto& part : Parts) {
    // Parts of any other kind add nothing, so a message without text gives "".
    if (const auto* text = std::get_if<TextContent>(&part)) out += text->Text;
  }
  return out;
}

std::vector<ToolCall> Message::ToolCalls() const {
  std::vector<ToolCall> out;
  for (const auto& part : Parts) {
    // Each call is copied, so changing the result leaves the message unchanged.
    if (const auto* call = std::get_if<ToolCall>(&part)) out.push_back(*call);
  }
  return out;
}

namespace {

struct PartWriter {
  // ordered_json keeps the keys in the order written here, and that order is what the output
  // shows.
  nlohmann::ordered_json operator()(const TextContent& p) const { return {{"text", p.Text}}; }
  nlohmann::ordered_json operator()(const ReasoningContent& p) const { return {{"thinking", p.Thinking}}; }
  nlohmann::ordered_json operator()(const BinaryContent& p) const {
    return {{"path", p.Path}, {"mime_type", p.MIMEType}, {"data", p.Base64()}};
  }
  nlohmann::ordered_json operator()(const ToolCall& p) const {
    // Input is written as a JSON string holding the argument text, not as a nested object.
    return {{"id", p.ID}, {"name", p.Name}, {"input", p.Input}, {"type", p.Type}, {"finished", p.Finished}};
  }
  nlohmann::ordered_json operator()(const ToolResult& p) const {
    return {{"tool_call_id", p.ToolCallID},
            {"name", p.Name},
            {"content", p.Content},
            {"metadata", p.Metadata},
            {"is_error", p.IsError}};
  }
};

}  // namespace

nlohmann::ordered_json ToJSON(const ContentPart& part) { return std::visit(PartWriter{}, part); }

nlohmann::ordered_json ToJSON(const Message& message) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["role"] = message.Role;
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (const auto& part : message.Parts) parts.push_back(ToJSON(part));
  out["parts"] = std::move(parts);
  out["time"] = FormatTime(message.Time);
  // Model and Finished are written only when non-empty, while time is always written.
  if (!message.Model.empty()) out["model"] = message.Model;
  if (!message.Finished.empty()) out["finished"] = message.Finished;
  return out;
}

std::string FormatTime(const std::optional<Time>& time) {
  // An unset time prints the fixed zero time rather than leaving the key out.
  return time ? FormatRFC3339Nano(*time) : std::string("0001-01-01T00:00:00Z");
}

}  // namespace zov::engine::message
