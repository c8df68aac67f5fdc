// RFC 3339 time stamps, always written in UTC with the suffix Z, and Go's
// text form of durations.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zov {

// Whole seconds, the fraction cut off: 2025-03-01T12:00:05Z.
std::string FormatRFC3339(std::chrono::system_clock::time_point t);

// Fractional seconds as needed, trailing zeros dropped:
// 2025-03-01T12:00:05.25Z, 2025-03-01T12:00:05Z.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

// Reads an RFC 3339 time stamp: date, "T" (or "t", or a space), time with
// optional fractional seconds, then "Z" or a zone offset such as +02:00.
// Nothing for any other text or an out-of-range field.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// A duration as Go's Duration.String writes it: 0s, 850ms, 1.204s, 1m5.3s,
// 2h0m0s, 1.5µs, -3ns.
std::string FormatGoDuration(std::chrono::nanoseconds d);

}  // namespace zov
