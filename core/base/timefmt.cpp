#include "core/base/timefmt.h"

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

std::string FormatRFC3339(std::chrono::system_clock::time_point t) { return Format(t, false); }

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) { return Format(t, true); }

}  // namespace zov
