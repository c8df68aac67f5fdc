/*
 * Reads the failed-push record from the data directory and turns it into a warning block for the
 * user. readPushFailedMarker parses the file leniently: a read error, bad JSON or a non-object
 * gives no record, and a missing or malformed field leaves only that field unset.
 * warnIfPushesFailing prints its three-line block only when the record's last failure time
 * survived that parsing. TimeField and LocalMinutes are the helpers that read a timestamp and then
 * print one.
 */
#include "cli/push_status.h"

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/helpers.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "core/base/timefmt.h"

namespace zov::cli {

namespace {

// Gives nullopt for a missing key, a non-string value, a string ParseRFC3339 rejects, or any time
// up to the start of the second day of year 1. The one-day margin means a zero time counts as
// unset whatever zone it was written in.
std::optional<std::chrono::system_clock::time_point> TimeField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  auto t = ParseRFC3339(it->get<std::string>());
  // Go's zero time, written by an encoder of an unset field, counts as unset.
  if (!t || *t <= std::chrono::sys_days{std::chrono::year(1) / 1 / 2}) return std::nullopt;
  return t;
}

// year-month-day hour:minute in local time.
std::string LocalMinutes(std::chrono::system_clock::time_point t) {
  // localtime_r is the reentrant POSIX form and uses the process's local zone. Its tm_year counts
  // from 1900 and tm_mon from 0, hence the +1900 and +1 below.
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

}  // namespace

std::string pushFailedMarkerPath() { return lexpath::Join(zovDir, "push-failed.json"); }

std::optional<pushFailedMarker> readPushFailedMarker() {
  std::optional<std::string> text;
  try {
    // A read that throws is handled like a missing file, so a broken record suppresses the warning
    // instead of failing the caller.
    text = ReadFileIfExists(pushFailedMarkerPath());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  // With no callback and allow_exceptions set to false, invalid JSON yields a discarded value
  // instead of throwing; the next line checks for it.
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  pushFailedMarker m;
  m.first_failed_at = TimeField(j, "first_failed_at");
  m.last_failed_at = TimeField(j, "last_failed_at");
  if (auto it = j.find("last_error"); it != j.end() && it->is_string()) m.last_error = it->get<std::string>();
  return m;
}

void warnIfPushesFailing(std::ostream& out) {
  std::optional<pushFailedMarker> m = readPushFailedMarker();
  // A record whose last_failed_at is unset prints nothing, even when first_failed_at or last_error
  // hold values.
  if (!m || !m->last_failed_at) return;
  std::string sign = stderrColor ? "\033[31m⚠\033[0m" : "⚠";
  std::string since = m->first_failed_at ? fmt::format(" (since {})", LocalMinutes(*m->first_failed_at)) : "";
  // When last_error has no newline, find returns npos and substr keeps the whole string; an empty
  // error prints an empty "last error:" line.
  std::string first_line = m->last_error.substr(0, m->last_error.find('\n'));
  std::string command = stderrColor ? "\033[1mzov push\033[0m" : "zov push";
  out << fmt::format("{} pushes to the remote are FAILING{}\n", sign, since);
  out << fmt::format("  last error: {}\n", first_line);
  out << fmt::format("  run {} to see and retry; the graph on the server is stale until this succeeds\n\n", command);
}

}  // namespace zov::cli
