// Memory statistics log: one tab-separated line per sample, appended to
// memory-stats.log in the user directory at moments the callers choose, so
// that memory growth of long runs can be traced afterwards.
//
//   memstat::Log("capture-start");
//   memstat::LogBurst("capture", {2s, 3s, 5s, 20s, 30s});  // capture+2s … capture+60s
//
// Every failure is silent: logging never disturbs the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zov::engine::memstat {

// One sample of the process's memory figures.
struct Snapshot {
  std::chrono::system_clock::time_point Time;
  int64_t RSSBytes = 0;    // peak resident set size so far
  uint64_t HeapAlloc = 0;  // bytes in live heap allocations
  uint64_t HeapInUse = 0;  // bytes the allocator holds: arenas and mapped chunks
  uint64_t Sys = 0;        // the process's data segment as the system reports it
  uint32_t NumGC = 0;      // collection cycles; C++ has no collector, so 0
  int NumTasks = 1;        // live threads, at least 1
};

Snapshot Capture();

// "<time>\treason=<r>\trss=<n>MB\theap_inuse=<n>MB\tsys=<n>MB\tthreads=<n>\tgc=<n>",
// the time in UTC with whole seconds, sizes in whole MiB (remainder cut off).
std::string FormatLine(const Snapshot& snapshot, std::string_view reason);

// Which directory a program logs into: the command-line program and the
// desktop application use the user directory (ZOV_DATA_DIR when set and not
// empty, else ~/.zov); the terminal agent program always uses ~/.zov.
enum class LogLocation { kUserDir, kHomeZov };
void SetLogLocation(LogLocation location);  // kUserDir until set

// memory-stats.log in the chosen directory; nullopt when the home directory
// is unknown or empty (even when ZOV_DATA_DIR is set).
std::optional<std::string> LogPath();

// Appends one sample line for reason, creating the directory when missing.
void Log(std::string_view reason);

// Returns at once; a background thread then sleeps each delay in turn (they
// add up) and logs "<reason>+<n>s", n the seconds since the start rounded to
// the nearest whole second. Nothing cancels it.
void LogBurst(std::string reason, std::vector<std::chrono::milliseconds> delays);

// Returns at once; a background thread logs "idle" every interval (30 s when
// the interval is below one second), the first one interval after the start,
// until stop is requested.
void StartIdleSampler(std::chrono::milliseconds interval, std::stop_token stop);

}  // namespace zov::engine::memstat
