/*
 * Generates 100 UUIDs and checks their length, version digit and variant digit, and that none
 * repeat.
 */
#include "core/base/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(UUID, Version4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string u = NewUUID();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    // Position 19 holds the variant digit, 8 to b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(RandomBytes(16).size(), 16u);
}

}  // namespace
}  // namespace zov
