// Debug lines: "[zov debug] 15:04:05.000 message" on stderr, shown only when
// verbose output is on (the verbose flag, or ZOV_VERBOSE set to exactly "1"
// or "true").
//
//   Debugf("migration {} failed: {}", name, e.what());
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace zov {

// Whether debug lines are shown. Until SetVerbose is called, this follows
// ZOV_VERBOSE as read at the first call.
bool Verbose();
void SetVerbose(bool on);

// Writes one debug line (local time with milliseconds, then the message).
void DebugLine(std::string_view message);

template <typename... Args>
void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (Verbose()) DebugLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zov
