/*
 * Records process memory figures as tab-separated lines appended to a per-user log file. Capture
 * gathers the figures from getrusage, mallinfo2 and /proc/self/status, FormatLine turns them into
 * one line, and Log joins the two and appends the result to the file that LogPath picks from HOME,
 * ZOV_DATA_DIR and the global location. LogBurst and StartIdleSampler start detached threads that
 * call Log on a schedule, so the location and the log mutex are shared across threads and outlive
 * any caller.
 */
#include "engine/memstat/memstat.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/base/file.h"
#include "core/base/timefmt.h"

namespace zov::engine::memstat {

namespace {

// Sizes are divided by this and the remainder is cut off, so 1572864 bytes becomes 1MB.
constexpr uint64_t kMiB = 1024 * 1024;

// Atomic because the detached logging threads read it through LogPath while SetLogLocation may
// write it.
std::atomic<LogLocation> g_location{LogLocation::kUserDir};

// Never destroyed: burst and idle threads may still log while the process exits.
std::mutex& LogMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// A "Key: value" figure of /proc/self/status (the value's first number).
int64_t StatusField(std::string_view key) {
  // A missing key or an unreadable file gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The ':' check keeps a key from matching a longer key that starts with it. stoll skips the
    // leading blanks and stops at the unit, so "VmData:   2048 kB" gives 2048.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
      try {
        return std::stoll(line.substr(key.size() + 1));
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  return 0;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Snapshot Capture() {
  Snapshot s;
  s.Time = std::chrono::system_clock::now();
  struct rusage usage {};
  // On Linux ru_maxrss is the peak in KiB, so 1536 becomes 1572864 bytes. If getrusage fails,
  // RSSBytes stays 0.
  if (::getrusage(RUSAGE_SELF, &usage) == 0) s.RSSBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;  // KiB
  struct mallinfo2 mi = ::mallinfo2();
  // Bytes in use inside the arenas plus the mmapped chunks.
  s.HeapAlloc = mi.uordblks + mi.hblkhd;
  s.HeapInUse = mi.arena + mi.hblkhd;
  // VmData is reported in kB.
  s.Sys = static_cast<uint64_t>(StatusField("VmData")) * 1024;
  // Clamped so that a failed read (0) still reports one thread.
  s.NumTasks = std::max<int>(1, static_cast<int>(StatusField("Threads")));
  return s;
}

std::string FormatLine(const Snapshot& s, std::string_view reason) {
  return fmt::format("{}\treason={}\trss={}MB\theap_inuse={}MB\tsys={}MB\tthreads={}\tgc={}", FormatRFC3339(s.Time),
                     reason, s.RSSBytes / static_cast<int64_t>(kMiB), s.HeapInUse / kMiB, s.Sys / kMiB, s.NumTasks,
                     s.NumGC);
}

void SetLogLocation(LogLocation location) { g_location = location; }

std::optional<std::string> LogPath() {
  // HOME is required even when ZOV_DATA_DIR would choose the directory.
  std::string home = Env("HOME");
  if (home.empty()) return std::nullopt;
  std::string dir = home + "/.zov";
  if (g_location == LogLocation::kUserDir) {
    if (std::string data = Env("ZOV_DATA_DIR"); !data.empty()) dir = data;
  }
  return dir + "/memory-stats.log";
}

void Log(std::string_view reason) {
  auto path = LogPath();
  if (!path) return;
  // The lock covers directory creation and the write, so threads of one process append one line at
  // a time.
  std::lock_guard lock(LogMutex());
  try {
    // The path always ends in "/memory-stats.log", so rfind finds the directory part.
    MakeDirs(path->substr(0, path->rfind('/')), 0755);
  } catch (const std::exception&) {
    return;
  }
  // O_APPEND puts every write at the current end of the file. New files get mode 0644, less the
  // umask.
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines of several processes do not interleave.
  std::string line = FormatLine(Capture(), reason) + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void LogBurst(std::string reason, std::vector<std::chrono::milliseconds> delays) {
  // The reason and the delays are moved into the thread, which is detached and keeps running after
  // the caller returns.
  std::thread([reason = std::move(reason), delays = std::move(delays)] {
    auto start = std::chrono::steady_clock::now();
    for (auto delay : delays) {
      // Delays add up because each sleep starts after the previous line is written. Elapsed time
      // is rounded from the start, so {0ms, 2s, 3s} gives +0s, +2s and +5s.
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      Log(fmt::format("{}+{}s", reason, std::llround(elapsed)));
    }
  }).detach();
}

void StartIdleSampler(std::chrono::milliseconds interval, std::stop_token stop) {
  if (interval < std::chrono::seconds(1)) interval = std::chrono::seconds(30);
  std::thread([interval, stop = std::move(stop)] {
    // This mutex and condition variable exist only so the thread can wait on a deadline that the
    // stop token can interrupt.
    std::mutex mu;
    std::condition_variable_any cv;
    auto next = std::chrono::steady_clock::now() + interval;
    std::unique_lock lock(mu);
    while (true) {
      // Returns early, with true, once stop is requested.
      if (cv.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
      Log("idle");
      // Like a ticker, skip ticks that a slow write missed rather than catch up.
      auto now = std::chrono::steady_clock::now();
      while (next <= now) next += interval;
    }
  }).detach();
}

}  // namespace zov::engine::memstat
