/*
 * Writes system_clock times as RFC 3339 UTC text, reads RFC 3339 text back, and writes durations
 * in Go's text form. Format splits a time into a calendar day and a time of day and prints them
 * with fmt. ParseRFC3339 checks fixed-position fields with Digits, reads an optional fraction and
 * a required zone, then subtracts the zone offset to reach UTC. FormatGoDuration uses a small
 * lambda to peel off the fraction, then writes seconds, minutes and hours.
 */
#include "core/base/timefmt.h"

#include <cstdint>

#include <fmt/format.h>

namespace zov {

namespace {

std::string Format(std::chrono::system_clock::time_point t, bool fraction) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(t);
  // floor rather than a cast, so times before 1970 land on the earlier day: 1969-12-31T23:59:59.5
  // stays on the 31st as 23:59:59, with .5 left over.
  auto day = floor<days>(ns);
  year_month_day ymd(day);
  hh_mm_ss hms(ns - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction && hms.subseconds().count() != 0) {
    // Nine digits are padded, then trailing zeros are stripped: 250 ms gives 250000000, written as
    // .25.
    std::string frac = fmt::format("{:09}", hms.subseconds().count());
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += "Z";
  return out;
}

// Exactly n decimal digits at text[pos].
std::optional<int> Digits(std::string_view text, size_t pos, size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text) {
  using namespace std::chrono;
  auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  auto h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  // If the text is too short, a Digits call fails first, so the separators at 4, 7, 13 and 16 are
  // only indexed once the text is known to be at least 19 bytes long.
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  size_t pos = 19;
  nanoseconds frac{0};
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    int64_t ns = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Only the first nine digits count; any further digits are read and dropped. The scaling
      // loop below fills short fractions: .25 becomes 25 times 10^7 = 250000000 ns.
      if (pos - start < 9) ns = ns * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (size_t i = pos - start; i < 9; ++i) ns *= 10;
    frac = nanoseconds(ns);
  }
  seconds offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    auto oh = Digits(text, pos + 1, 2), om = Digits(text, pos + 4, 2);
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // Local time minus its offset is UTC: 13:30:05 at +01:30 gives 12:00:05.
  auto t = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s) + frac - offset;
  return time_point_cast<system_clock::duration>(t);
}

std::string FormatGoDuration(std::chrono::nanoseconds d) {
  uint64_t u = static_cast<uint64_t>(d.count());
  const bool neg = d.count() < 0;
  // Negation in unsigned arithmetic gives the magnitude even for the most negative count, which
  // has no positive int64 counterpart.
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
    // Below one second, the unit is chosen by size and the lowest prec digits become the fraction:
    // 1500 ns takes µs with prec 3, which gives 1.5µs.
    u = frac(out, u, prec);
    out = std::to_string(u) + out;
  } else {
    out = "s";
    u = frac(out, u, 9);
    // From one second up, the whole seconds are split into s, m and h. For 65.3 s this gives 5.3s,
    // then 1m; h appears only when the minutes pass 60, so 2h prints as 2h0m0s.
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
