/*
 * Checks that wrapping joins the messages with ": ", carries an inner retry delay outward and
 * keeps a rethrowable cause, and that a wrapped standard exception gives no delay.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(Error, WrapsCauseAndKeepsRetryDelay) {
  Error inner = Error("database is locked").WithRetryAfter(std::chrono::milliseconds(250));
  Error outer("opening database", inner);
  EXPECT_STREQ(outer.what(), "opening database: database is locked");
  ASSERT_TRUE(outer.RetryAfter());
  EXPECT_EQ(outer.RetryAfter()->count(), 250);
  ASSERT_TRUE(outer.Cause());
  try {
    // The cause rethrows as an Error whose message is the inner one alone, without the outer
    // context.
    std::rethrow_exception(outer.Cause());
  } catch (const Error& e) {
    EXPECT_EQ(e.Message(), "database is locked");
  }
}

TEST(Error, WrapsStandardExceptions) {
  Error e("parsing config", std::runtime_error("bad key"));
  EXPECT_EQ(e.Message(), "parsing config: bad key");
  EXPECT_FALSE(e.RetryAfter());
}

}  // namespace
}  // namespace zov
