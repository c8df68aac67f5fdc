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
  EXPECT_EQ(FormatRFC3339(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59Z");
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
