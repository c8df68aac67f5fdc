#include "core/base/timefmt.h"

#include <cstdint>

#include <fmt/format.h>

namespace zov {

namespace {

std::string Format(std::chrono::system_clock::time_point t, bool fraction) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(t);
  auto day = floor<days>(ns);
  year_month_day ymd(day);
  hh_mm_ss hms(ns - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction && hms.subseconds().count() != 0) {
    std::string frac = fmt::format("{:09}", hms.subseconds().count());
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += "Z";
  return out;
}

}  // namespace

std::string FormatGoDuration(std::chrono::nanoseconds d) {
  uint64_t u = static_cast<uint64_t>(d.count());
  const bool neg = d.count() < 0;
  if (neg) u = -u;
  // Appends v's last prec digits as a fraction without trailing zeros (no
  // point when they are all zero) and returns the integer part.
  auto frac = [](std::string& out, uint64_t v, int prec) {
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) out = "." + digits + out;
    return v;
  };
  std::string out;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec = 0;
    if (u < 1'000) {
      out = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      out = "\u00b5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = frac(out, u, prec);
    out = std::to_string(u) + out;
  } else {
    out = "s";
    u = frac(out, u, 9);
    out = std::to_string(u % 60) + out;
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string FormatRFC3339(std::chrono::system_clock::time_point t) { return Format(t, false); }

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) { return Format(t, true); }

}  // namespace zov
