#include "cli/log.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace zov::cli {
namespace {

using namespace std::chrono;

class DateGrammar : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    had_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(DateGrammar, Table) {
  const system_clock::time_point now = sys_days{2026y / April / 7} + 9h + 5min + 3s + 250ms;
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> want;
  };
  const Case cases[] = {
      {"2 weeks ago", now - days(14)},
      {"3 days", now - days(3)},
      {"1 hr ago", now - 1h},
      {"  90 MINS AGO ", now - 90min},
      {"1 minute", now - 1min},
      {"+2 hours", now - 2h},
      {"-1 day", now + days(1)},
      {"1 month ago", sys_days{2026y / March / 7} + 9h + 5min + 3s + 250ms},
      {"1 year", sys_days{2025y / April / 7} + 9h + 5min + 3s + 250ms},
      {"yesterday", now - days(1)},
      {"today", sys_days{2026y / April / 7}},
      {"last week", now - days(7)},
      {"last month", sys_days{2026y / March / 7} + 9h + 5min + 3s + 250ms},
      {"2026-04-01", sys_days{2026y / April / 1}},
      {"2026-04-01T10:30:00", sys_days{2026y / April / 1} + 10h + 30min},
      {"Apr 1 2026", sys_days{2026y / April / 1}},
      {"dec 25 2025", sys_days{2025y / December / 25}},
      {"next week", std::nullopt},
      {"2 fortnights ago", std::nullopt},
      {"2 weeks ago please", std::nullopt},
      {"weeks", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-4-1", std::nullopt},
      {"Apr  1 2026", std::nullopt},
      {"99999999999 days", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRelativeDateAt(c.text, now), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zov::cli
