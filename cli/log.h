// `zov log`: the history of captured snapshots, newest first, like git log;
// with a current workspace its change sets join the history.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "engine/graph/db.h"

namespace zov::cli {

void RunLog(Invocation& inv);

// One entry of the log: a snapshot, named by the ref (or workspace head)
// that led to it.
struct logEntry {
  std::string Name;
  std::string TargetID;    // snapshot identifier, raw bytes
  int64_t UpdatedAt = 0;   // the entry's time, Unix ms
  int64_t RefMovedAt = 0;  // when the ref itself was last written; breaks ties
  std::map<std::string, std::string> Meta;
};

// The log's entries before filtering: snapshot refs named snap.*, each timed
// by the newest move of snap.latest to its target (the ref's own time when
// snap.latest never pointed there), plus the change sets of the workspace
// (when one is given and known); newest first, one per snapshot. Errors:
// "listing refs: ...".
std::vector<logEntry> collectLogEntries(engine::graph::DB& db, std::string_view workspace);

// The date grammar of --since and --until, relative to now in local time:
// 2026-04-01, 2026-04-01T10:00:00 (both UTC), Apr 1 2026; today, yesterday,
// last week, last month; "<n> <unit>[s] [ago]" with units min, minute, hr,
// hour, day, week, month, year. Nothing for any other text.
std::optional<std::chrono::system_clock::time_point> parseRelativeDate(std::string_view text);
std::optional<std::chrono::system_clock::time_point> parseRelativeDateAt(std::string_view text,
                                                                         std::chrono::system_clock::time_point now);

}  // namespace zov::cli
