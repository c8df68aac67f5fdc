// RFC 3339 time stamps, always written in UTC with the suffix Z, and Go's
// text form of durations.
#pragma once

#include <chrono>
#include <string>

namespace zov {

// Whole seconds, the fraction cut off: 2025-03-01T12:00:05Z.
std::string FormatRFC3339(std::chrono::system_clock::time_point t);

// Fractional seconds as needed, trailing zeros dropped:
// 2025-03-01T12:00:05.25Z, 2025-03-01T12:00:05Z.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

// A duration as Go's Duration.String writes it: 0s, 850ms, 1.204s, 1m5.3s,
// 2h0m0s, 1.5µs, -3ns.
std::string FormatGoDuration(std::chrono::nanoseconds d);

}  // namespace zov
