// The outcome record of `push`, push-failed.json in the data directory: it
// exists only while pushes are failing, and `status` warns about it.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace zov::cli {

// push-failed.json: when the current run of failures began, when the last
// push failed, and that push's error. Unset times are nullopt.
struct pushFailedMarker {
  std::optional<std::chrono::system_clock::time_point> first_failed_at;
  std::optional<std::chrono::system_clock::time_point> last_failed_at;
  std::string last_error;
};

// zovDir/push-failed.json.
std::string pushFailedMarkerPath();

// The record, or none when the file is missing, unreadable or not a record.
std::optional<pushFailedMarker> readPushFailedMarker();

// Writes the warning about failing pushes to out when the record says that
// pushes are failing (its last failure time is set); otherwise nothing. The
// sign and the command are coloured when stderrColor is on.
void warnIfPushesFailing(std::ostream& out);

}  // namespace zov::cli
