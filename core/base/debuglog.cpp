/*
 * Decides once whether debug lines are shown and writes them to stderr. Verbose reads a shared
 * atomic flag that starts undecided; the first call resolves it from ZOV_VERBOSE unless SetVerbose
 * has already stored a value. DebugLine formats one timestamped line and hands it to a single
 * fwrite.
 */
#include "core/base/debuglog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace zov {

namespace {

// -1: not decided yet; 0 or 1 once read from the environment or set.
std::atomic<int> verbose{-1};

bool FromEnvironment() {
  const char* v = std::getenv("ZOV_VERBOSE");
  if (!v) return false;
  std::string_view s(v);
  return s == "1" || s == "true";
}

}  // namespace

bool Verbose() {
  int v = verbose.load(std::memory_order_relaxed);
  if (v < 0) {
    int want = FromEnvironment() ? 1 : 0;
    // The environment's answer is stored only if the flag is still undecided, so a SetVerbose that
    // lands during this first call wins; the reload returns whichever value ended up stored.
    verbose.compare_exchange_strong(v, want);
    return verbose.load(std::memory_order_relaxed) == 1;
  }
  return v == 1;
}

void SetVerbose(bool on) { verbose.store(on ? 1 : 0, std::memory_order_relaxed); }

void DebugLine(std::string_view message) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  // The milliseconds within the current second, e.g. a time 12.345 s past a whole second gives
  // 345, printed with three digits.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string line = fmt::format("[zov debug] {:02}:{:02}:{:02}.{:03} {}\n", local.tm_hour, local.tm_min,
                                 local.tm_sec, ms, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zov
