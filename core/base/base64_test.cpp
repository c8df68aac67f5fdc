/*
 * Checks both directions against the standard test vectors, a round trip over every byte value,
 * and rejection of malformed text.
 */
#include "core/base/base64.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(Base64, RFC4648Vectors) {
  struct Case {
    const char* plain;
    const char* coded;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.coded);
    EXPECT_EQ(Base64Decode(c.coded), c.plain);
  }
}

// Covers every byte value, including high bytes, which must not sign-extend into the packed value.
TEST(Base64, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string coded = Base64Encode(all);
  EXPECT_EQ(coded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(Base64Decode(coded), all);
}

TEST(Base64, RejectsMalformedText) {
  // Unpadded, bad characters, URL alphabet, padding in the middle, stray bits.
  for (const char* bad : {"Zg", "Zm9", "Zm9v!", "Zm-_", "Zg==Zg==", "Zh==", "====", "Z==="}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
  // Line breaks are skipped anywhere, even in mid-text.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foobar");
}

}  // namespace
}  // namespace zov
