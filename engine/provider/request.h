// What an agent sends to a model provider and what comes back, as far as
// the records of a run read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/message/message.h"
#include "engine/tools/toolinfo.h"

namespace zov::engine::provider {

// One model call: the model, the system prompt, the whole conversation sent,
// the tools offered and the output limit.
struct Request {
  std::string Model;
  std::string System;
  std::vector<message::Message> Messages;
  std::vector<tools::ToolInfo> Tools;
  int64_t MaxTokens = 0;
};

// The answer of one model call: its parts, the stop reason, the token counts
// the provider billed and a note the provider attached.
struct Response {
  std::vector<message::ContentPart> Parts;
  std::string FinishReason;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CachedInputTokens = 0;
  int64_t CacheCreationTokens = 0;
  int64_t CacheReadTokens = 0;
  std::string ProviderNote;
};

}  // namespace zov::engine::provider
