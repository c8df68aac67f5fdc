/*
 * Builds the history that `log` prints. Snapshot refs named "snap.*", plus the heads of the
 * current workspace's open change sets, become log entries that are dated, sorted newest first and
 * cut down to one per target snapshot. RunLog then filters them by --since and --until (parsed by
 * parseRelativeDateAt: absolute dates in UTC, relative spans counted back from now in local
 * calendar terms) and by author and grep substrings, trims to --limit, and prints JSON, one line
 * per entry, or a full block per entry. An entry is dated by the last move of snap.latest to its
 * target when the ref_log has one, else by the ref's own time.
 */
#include "cli/log.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <iostream>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/dbhelpers.h"
#include "cli/helpers.h"
#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/base/json.h"
#include "core/base/trim.h"
#include "engine/graph/nodes.h"
#include "engine/graph/payload.h"
#include "engine/graph/reads.h"
#include "engine/ref/ref.h"

namespace zov::cli {

namespace graph = engine::graph;
using Clock = std::chrono::system_clock;

namespace {

// ANSI escape codes, written whether or not stdout is a terminal.
constexpr const char* kYellow = "\033[33m";
constexpr const char* kDim = "\033[2m";
constexpr const char* kReset = "\033[0m";

// Lowers ASCII letters only; every other byte, UTF-8 included, is kept as is.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Absent and empty meta values both give an empty string, so callers treat them alike.
std::string MetaValue(const logEntry& e, const char* key) {
  auto it = e.Meta.find(key);
  return it == e.Meta.end() ? std::string() : it->second;
}

// For every target of snap.latest, when snap.latest last moved there. A
// snapshot's other refs (the time-stamped one written by the next capture,
// snap.main) are written later and would date it wrongly.
std::unordered_map<std::string, int64_t> LatestMoves(graph::DB& db) {
  std::unordered_map<std::string, int64_t> out;
  try {
    // MAX(moved_at) per target: a snapshot that snap.latest pointed at twice is dated by the later
    // move.
    auto rows = db.Query("SELECT new_target, MAX(moved_at) FROM ref_log WHERE name = 'snap.latest' GROUP BY new_target");
    while (rows.Next()) out[rows.Text(0)] = rows.Int(1);
  } catch (const std::exception&) {
    // no ref_log yet: the refs' own times
  }
  return out;
}

// The change sets of the workspace's log as entries named after its head.
void AddWorkspaceEntries(graph::DB& db, std::string_view workspace, std::vector<logEntry>& out) {
  std::optional<graph::Node> ws;
  try {
    ws = graph::GetWorkspaceByName(db, workspace);
  } catch (const std::exception&) {
    return;
  }
  if (!ws) return;
  // openChangeSets is read as an array of hex IDs; non-string items, unreadable nodes, and heads
  // that are bad hex or empty are skipped one by one.
  auto open = ws->Payload.find("openChangeSets");
  if (open == ws->Payload.end() || !open->is_array()) return;
  for (const auto& item : *open) {
    if (!item.is_string()) continue;
    std::optional<graph::Node> cs;
    try {
      cs = graph::GetNode(db, HexToBytes(item.get<std::string>()));
    } catch (const std::exception&) {
      continue;
    }
    if (!cs) continue;
    std::string head_hex = graph::PayloadText(cs->Payload, "head");
    std::string head;
    try {
      head = HexToBytes(head_hex);
    } catch (const std::exception&) {
      continue;
    }
    if (head.empty()) continue;
    // Each of these entries carries the same name, ws.<workspace>.head, and the change set's
    // createdAt as both of its times.
    logEntry e{.Name = fmt::format("ws.{}.head", workspace), .TargetID = head};
    e.UpdatedAt = e.RefMovedAt = graph::PayloadInt(cs->Payload, "createdAt");
    if (std::string d = graph::PayloadText(cs->Payload, "description"); !d.empty()) e.Meta["zov.message"] = d;
    out.push_back(std::move(e));
  }
}

std::string LocalSeconds(int64_t ms) {
  // Floor division for times before the epoch: -1500 ms gives -1 - 1 = -2 seconds, not the
  // truncated -1.
  std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The message to show and whether it came from git.
std::pair<std::string, bool> Message(const logEntry& e) {
  // zov.message wins whenever it is set; the flag only decides the dim styling and the "(git)"
  // tag.
  if (std::string m = MetaValue(e, "zov.message"); !m.empty()) return {m, false};
  return {MetaValue(e, "git.message"), true};
}

std::optional<int64_t> FileCount(graph::DB& db, const std::string& id) {
  try {
    auto node = graph::GetNode(db, id);
    if (!node || !node->Payload.is_object()) return std::nullopt;
    auto it = node->Payload.find("fileCount");
    if (it == node->Payload.end() || !it->is_number()) return std::nullopt;
    // The is_number check comes first, so a non-numeric fileCount yields no Files line rather than
    // PayloadInt's reading of it.
    return graph::PayloadInt(node->Payload, "fileCount");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void PrintOneline(const logEntry& e) {
  std::string line = fmt::format("{}{}{}", kYellow, BytesToHex(e.TargetID).substr(0, 12), kReset);
  if (std::string sha = MetaValue(e, "git.sha"); !sha.empty()) line += fmt::format(" ({})", sha);
  auto [msg, from_git] = Message(e);
  if (!msg.empty()) line += from_git ? fmt::format(" {}{} (git){}", kDim, msg, kReset) : " " + msg;
  std::cout << line << "\n";
}

void PrintFull(graph::DB& db, const logEntry& e) {
  std::string header = fmt::format("{}snap {}{}", kYellow, BytesToHex(e.TargetID).substr(0, 12), kReset);
  if (std::string sha = MetaValue(e, "git.sha"); !sha.empty()) {
    header += " (git " + sha;
    if (std::string branch = MetaValue(e, "git.branch"); !branch.empty()) header += ", " + branch;
    header += ")";
  }
  std::cout << header << "\n";
  const std::string zov_author = MetaValue(e, "zov.author"), git_author = MetaValue(e, "git.author");
  if (!zov_author.empty()) {
    std::cout << "Author:    " << zov_author << "\n";
    // The git author is shown, dimmed, only when sameAuthor judges the two to differ.
    if (!git_author.empty() && !sameAuthor(zov_author, git_author))
      std::cout << kDim << "Git commit by: " << git_author << kReset << "\n";
  } else if (!git_author.empty()) {
    std::cout << "Git author: " << git_author << "\n";
  }
  std::cout << "Date:    " << LocalSeconds(e.UpdatedAt) << "\n";
  // The Files and Changes lines need a numeric fileCount on the snapshot node; without one, the
  // changes.* meta is not shown.
  if (auto count = FileCount(db, e.TargetID)) {
    std::string files = fmt::format("{} files", *count);
    if (std::string changed = MetaValue(e, "changes.files"); !changed.empty())
      std::cout << fmt::format("Files:   {} ({} modified)\n", files, changed);
    else
      std::cout << "Files:   " << files << "\n";
    if (std::string summary = MetaValue(e, "changes.summary"); !summary.empty())
      std::cout << "Changes: " << summary << "\n";
  }
  auto [msg, from_git] = Message(e);
  if (msg.empty()) return;
  std::cout << "\n";
  std::string_view rest = msg;
  // Each message line is indented four spaces; a git message gets " (git)" on its last line only,
  // e.g. "fix\nmore" prints "    fix" then "    more (git)". A trailing newline makes an empty
  // last line that carries the tag.
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (from_git)
      std::cout << "    " << kDim << line << (nl == std::string_view::npos ? " (git)" : "") << kReset << "\n";
    else
      std::cout << "    " << line << "\n";
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

nlohmann::ordered_json EntryJSON(const logEntry& e) {
  nlohmann::ordered_json j;
  j["snap_id"] = BytesToHex(e.TargetID);
  // The keys come out in this fixed order, since ordered_json keeps insertion order, and empty
  // meta values are left out.
  for (auto [key, meta] : {std::pair{"git_sha", "git.sha"}, {"git_branch", "git.branch"}, {"git_author", "git.author"},
                           {"git_message", "git.message"}, {"zov_message", "zov.message"}, {"zov_author", "zov.author"}}) {
    if (std::string v = MetaValue(e, meta); !v.empty()) j[key] = v;
  }
  j["updated_at_ms"] = e.UpdatedAt;
  return j;
}

// now + the calendar span, in local time (days, months and years as a
// calendar counts them, like Go's AddDate).
Clock::time_point AddDate(Clock::time_point now, int years, int months, int days) {
  std::time_t secs = Clock::to_time_t(now);
  // Keeps the sub-second part that to_time_t drops, so it is added back after the calendar step.
  auto frac = now - Clock::from_time_t(secs);
  std::tm tm{};
  localtime_r(&secs, &tm);
  tm.tm_year += years;
  tm.tm_mon += months;
  tm.tm_mday += days;
  // mktime normalises overflowing fields and picks DST for the new date; e.g. Mar 31 minus one
  // month is Feb 31, which becomes Mar 3 (Mar 2 in a leap year).
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm)) + frac;
}

// Accepts only ASCII digits, with a length between the bounds; signs and spaces are rejected, and
// since callers allow at most four digits the value cannot overflow.
std::optional<int> Number(std::string_view s, size_t min_digits, size_t max_digits) {
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<Clock::time_point> UTCDate(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  // ok() rejects dates that do not exist, e.g. 2026-02-30; hours, minutes and seconds are
  // range-checked here.
  if (!ymd.ok() || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  // sys_days counts in UTC, so absolute dates are UTC instants while "today" is local midnight.
  return time_point_cast<Clock::duration>(sys_days(ymd) + hours(hh) + minutes(mm) + seconds(ss));
}

std::optional<Clock::time_point> AbsoluteDate(const std::string& s) {
  // The text is lowercased already, so the ISO 'T' appears as 't': "2026-04-01" and
  // "2026-04-01t10:30:00" match, with no zone suffix allowed.
  if ((s.size() == 10 || (s.size() == 19 && s[10] == 't')) && s[4] == '-' && s[7] == '-') {
    auto y = Number(s.substr(0, 4), 4, 4), m = Number(s.substr(5, 2), 2, 2), d = Number(s.substr(8, 2), 2, 2);
    if (!y || !m || !d) return std::nullopt;
    if (s.size() == 10) return UTCDate(*y, *m, *d);
    if (s[13] != ':' || s[16] != ':') return std::nullopt;
    auto hh = Number(s.substr(11, 2), 2, 2), mm = Number(s.substr(14, 2), 2, 2), ss = Number(s.substr(17, 2), 2, 2);
    if (!hh || !mm || !ss) return std::nullopt;
    return UTCDate(*y, *m, *d, *hh, *mm, *ss);
  }
  // "apr 1 2026": single spaces between the parts.
  size_t sp1 = s.find(' ');
  if (sp1 == std::string::npos) return std::nullopt;
  size_t sp2 = s.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || s.find(' ', sp2 + 1) != std::string::npos) return std::nullopt;
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string_view mon = std::string_view(s).substr(0, sp1);
  // Only the lowercase three-letter abbreviation matches, so "april 1 2026" is rejected.
  auto it = std::find(std::begin(kMonths), std::end(kMonths), mon);
  if (it == std::end(kMonths)) return std::nullopt;
  // The day takes one or two digits and the year exactly four.
  auto d = Number(s.substr(sp1 + 1, sp2 - sp1 - 1), 1, 2), y = Number(s.substr(sp2 + 1), 4, 4);
  if (!d || !y) return std::nullopt;
  return UTCDate(*y, static_cast<int>(it - std::begin(kMonths)) + 1, *d);
}

}  // namespace

std::vector<logEntry> collectLogEntries(graph::DB& db, std::string_view workspace) {
  std::vector<engine::ref::Ref> refs;
  try {
    refs = engine::ref::RefManager(db).List();
  } catch (const std::exception& e) {
    throw Error("listing refs", e);
  }
  const auto moves = LatestMoves(db);
  std::vector<logEntry> entries;
  for (auto& r : refs) {
    // Only snap.* refs to snapshots count; RefMovedAt keeps the ref's own time for tie-breaking
    // after UpdatedAt may be replaced below.
    if (r.TargetKind != "Snapshot" || !r.Name.starts_with("snap.")) continue;
    logEntry e{.Name = r.Name, .TargetID = r.TargetID, .UpdatedAt = r.UpdatedAt, .RefMovedAt = r.UpdatedAt,
               .Meta = std::move(r.Meta)};
    if (auto it = moves.find(e.TargetID); it != moves.end()) e.UpdatedAt = it->second;
    entries.push_back(std::move(e));
  }
  if (!workspace.empty()) AddWorkspaceEntries(db, workspace, entries);

  // Newest first; among refs of one time the most recently written one, whose
  // meta is the freshest.
  std::stable_sort(entries.begin(), entries.end(), [](const logEntry& a, const logEntry& b) {
    if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
    return a.RefMovedAt > b.RefMovedAt;
  });
  std::set<std::string> seen;
  std::vector<logEntry> out;
  // Deduplication runs after sorting, so the entry kept for each snapshot is the newest and, among
  // equals, the most recently written; a workspace head that a ref also points to collapses into
  // one entry.
  for (auto& e : entries)
    if (seen.insert(e.TargetID).second) out.push_back(std::move(e));
  return out;
}

std::optional<Clock::time_point> parseRelativeDate(std::string_view text) {
  return parseRelativeDateAt(text, Clock::now());
}

std::optional<Clock::time_point> parseRelativeDateAt(std::string_view text, Clock::time_point now) {
  // Matching runs on trimmed, lowercased text, so "Yesterday" and " TODAY " work.
  const std::string s = Lower(TrimSpace(text));
  if (auto t = AbsoluteDate(s)) return t;

  if (s == "today") {
    std::time_t secs = Clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // Local midnight of the current day, with DST left to mktime.
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
  }
  if (s == "yesterday") return AddDate(now, 0, 0, -1);
  if (s == "last week") return AddDate(now, 0, 0, -7);
  if (s == "last month") return AddDate(now, 0, -1, 0);

  std::string_view rest = s;
  // "ago" is optional: "3 days ago" and "3 days" give the same time.
  if (rest.ends_with(" ago")) rest.remove_suffix(4);
  std::vector<std::string_view> words;
  for (size_t i = 0; i < rest.size();) {
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    size_t start = i;
    while (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    if (i > start) words.push_back(rest.substr(start, i - start));
  }
  if (words.size() != 2) return std::nullopt;
  std::string_view num = words[0];
  // Only a leading '+' is stripped; from_chars takes a '-', so "-2 days" yields a time two days
  // ahead.
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  // Spans beyond a million units mean nothing here and would overflow the
  // calendar fields.
  if (num.empty() || ec != std::errc() || end != num.data() + num.size() || n > 1'000'000 || n < -1'000'000)
    return std::nullopt;
  std::string_view unit = words[1];
  // One trailing 's' is dropped: "days" becomes "day", "hrs" becomes "hr"; a bare "s" leaves an
  // empty unit, which matches nothing.
  if (unit.ends_with('s')) unit.remove_suffix(1);
  const int k = static_cast<int>(n);
  // Minutes and hours subtract exact durations; days and longer use calendar arithmetic.
  if (unit == "min" || unit == "minute") return now - std::chrono::minutes(n);
  if (unit == "hr" || unit == "hour") return now - std::chrono::hours(n);
  if (unit == "day") return AddDate(now, 0, 0, -k);
  if (unit == "week") return AddDate(now, 0, 0, -7 * k);
  if (unit == "month") return AddDate(now, 0, -k, 0);
  if (unit == "year") return AddDate(now, -k, 0, 0);
  return std::nullopt;
}

void RunLog(Invocation& inv) {
  graph::DB db = openDB();
  std::vector<logEntry> entries = collectLogEntries(db, getCurrentWorkspace());

  std::optional<int64_t> since, until;
  auto ms = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  // A --since or --until that does not parse is ignored, not reported.
  if (std::string s = inv.String("since"); !s.empty())
    if (auto t = parseRelativeDate(s)) since = ms(*t);
  if (std::string s = inv.String("until"); !s.empty())
    if (auto t = parseRelativeDate(s)) until = ms(*t);
  const std::string author = Lower(inv.String("author")), grep = Lower(inv.String("grep"));
  std::vector<logEntry> kept;
  for (auto& e : entries) {
    if (since && e.UpdatedAt < *since) continue;
    if (until && e.UpdatedAt > *until) continue;
    // Author and grep match case-insensitively as substrings of git.author and git.message only;
    // the zov.* meta is not searched.
    if (!author.empty() && Lower(MetaValue(e, "git.author")).find(author) == std::string::npos) continue;
    if (!grep.empty() && Lower(MetaValue(e, "git.message")).find(grep) == std::string::npos) continue;
    kept.push_back(std::move(e));
  }
  // A limit of zero or less means no limit; it applies after filtering.
  if (int64_t limit = inv.Int("limit"); limit > 0 && static_cast<int64_t>(kept.size()) > limit)
    kept.resize(static_cast<size_t>(limit));

  // JSON output ignores --oneline and prints [] when nothing is left.
  if (inv.Bool("json")) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& e : kept) arr.push_back(EntryJSON(e));
    std::string text;
    try {
      text = CompactJSON(arr);
    } catch (const std::exception& e) {
      throw Error("marshaling log", e);
    }
    std::cout << text << "\n";
    return;
  }
  if (kept.empty()) {
    std::cout << "No snapshots found.\n";
    return;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (inv.Bool("oneline")) {
      PrintOneline(kept[i]);
      continue;
    }
    // Full entries are separated by one blank line, with none before the first.
    if (i > 0) std::cout << "\n";
    PrintFull(db, kept[i]);
  }
  std::cout.flush();
}

}  // namespace zov::cli
