// RFC 3339 time stamps, always written in UTC with the suffix Z.
#pragma once

#include <chrono>
#include <string>

namespace zov {

// Whole seconds, the fraction cut off: 2025-03-01T12:00:05Z.
std::string FormatRFC3339(std::chrono::system_clock::time_point t);

// Fractional seconds as needed, trailing zeros dropped:
// 2025-03-01T12:00:05.25Z, 2025-03-01T12:00:05Z.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

}  // namespace zov
