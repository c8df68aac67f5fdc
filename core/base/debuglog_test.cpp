/*
 * Checks that Debugf writes nothing while verbose is off, and writes one line in the timestamped
 * layout while it is on.
 */
#include "core/base/debuglog.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(Debugf, WritesOnlyWhenVerbose) {
  SetVerbose(false);
  ::testing::internal::CaptureStderr();
  Debugf("hidden {}", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  SetVerbose(true);
  ::testing::internal::CaptureStderr();
  Debugf("shown {}", 2);
  std::string got = ::testing::internal::GetCapturedStderr();
  // "[zov debug] HH:MM:SS.mmm shown 2\n"
  ASSERT_EQ(got.size(), std::string("[zov debug] 00:00:00.000 shown 2\n").size()) << got;
  EXPECT_EQ(got.substr(0, 12), "[zov debug] ");
  // Offsets 14, 17 and 20 are the separators after hours, minutes and seconds in "[zov debug]
  // HH:MM:SS.mmm".
  EXPECT_EQ(got.substr(14, 1) + got.substr(17, 1) + got.substr(20, 1), "::.");
  EXPECT_EQ(got.substr(24), " shown 2\n");
  // The flag is process-wide, so it is reset for later tests.
  SetVerbose(false);
}

}  // namespace
}  // namespace zov
