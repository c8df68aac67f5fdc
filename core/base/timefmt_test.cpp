/*
 * Checks formatting, parsing and Go durations against fixed times, including times before the
 * epoch and a round trip of the nanosecond form.
 */
#include "core/base/timefmt.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

using namespace std::chrono;

TEST(TimeFormat, WholeSecondsAndFractions) {
  auto t = sys_days{2025y / March / 1} + 12h + 5s;
  EXPECT_EQ(FormatRFC3339(t), "2025-03-01T12:00:05Z");
  EXPECT_EQ(FormatRFC3339Nano(t), "2025-03-01T12:00:05Z");
  EXPECT_EQ(FormatRFC3339(t + 999ms), "2025-03-01T12:00:05Z");  // cut, not rounded
  EXPECT_EQ(FormatRFC3339Nano(t + 250ms), "2025-03-01T12:00:05.25Z");
  EXPECT_EQ(FormatRFC3339Nano(t + 1ns), "2025-03-01T12:00:05.000000001Z");
  EXPECT_EQ(FormatRFC3339(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // Half a second before the epoch still reads as the last second of 1969, because the fraction is
  // cut, not rounded.
  EXPECT_EQ(FormatRFC3339(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59Z");
}

TEST(TimeFormat, ParseRFC3339) {
  auto t = sys_days{2025y / March / 1} + 12h + 5s;
  EXPECT_EQ(ParseRFC3339("2025-03-01T12:00:05Z"), t);
  EXPECT_EQ(ParseRFC3339("2025-03-01T13:30:05.25+01:30"), t + 250ms);
  // Of the twelve fraction digits only nine are kept, and the -05:00 offset adds five hours to
  // reach 12:00:05 UTC.
  EXPECT_EQ(ParseRFC3339("2025-03-01T07:00:05.123456789123-05:00"), t + 123456789ns);
  EXPECT_EQ(ParseRFC3339(FormatRFC3339Nano(t + 1ns)), t + 1ns);
  // Each case fails one check: too short, no time, no zone, no such day, hour 24, empty fraction,
  // text after the zone, and an offset without a colon.
  for (const char* bad : {"", "2025-03-01", "2025-03-01T12:00:05", "2025-02-30T12:00:05Z", "2025-03-01T24:00:05Z",
                          "2025-03-01T12:00:05.Z", "2025-03-01T12:00:05Zjunk", "2025-03-01T12:00:05+0100"}) {
    EXPECT_EQ(ParseRFC3339(bad), std::nullopt) << bad;
  }
}

TEST(TimeFormat, GoDurations) {
  const std::pair<nanoseconds, const char*> cases[] = {
      {0ns, "0s"},           {850ms, "850ms"},    {1204ms, "1.204s"},       {65300ms, "1m5.3s"},
      {60s, "1m0s"},         {2h, "2h0m0s"},      {3723s, "1h2m3s"},        {1500ns, "1.5\u00b5s"},
      {-3ns, "-3ns"},        {1ms, "1ms"},        {1001ms, "1.001s"},       {1500us, "1.5ms"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatGoDuration(d), want) << d.count();
}

}  // namespace
}  // namespace zov
