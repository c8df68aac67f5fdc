/*
 * Checks round trips over all 256 byte values, mixed-case input, the empty string, and the exact
 * messages for bad characters, non-printable bytes and odd lengths.
 */
#include "core/base/hex.h"

#include <gtest/gtest.h>

#include "core/base/error.h"

namespace zov {
namespace {

TEST(Hex, RoundTripAndCase) {
  EXPECT_EQ(BytesToHex(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(HexToBytes("ABcd"), "\xab\xcd");
  EXPECT_EQ(HexToBytes(""), "");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(HexToBytes(BytesToHex(all)), all);
}

TEST(Hex, Errors) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"abc", "odd length hex string (3 digits)"},
      {"zz", "invalid hex character 'z' at offset 0"},
      {"0g1", "invalid hex character 'g' at offset 1"},  // bad digit reported before odd length
      {"00 0", "invalid hex character ' ' at offset 2"},
      {"\xff", "invalid hex byte 0xff at offset 0"},
  };
  for (const auto& c : cases) {
    try {
      HexToBytes(c.in);
      // This line runs only if nothing was thrown, and every case here must throw.
      ADD_FAILURE() << c.in;
    } catch (const Error& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace zov
