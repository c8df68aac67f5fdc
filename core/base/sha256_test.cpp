/*
 * Compares Sha256 against known digests for empty input, a short string and a million-byte input,
 * converting each result to hex text.
 */
#include "core/base/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/hex.h"

namespace zov {
namespace {

TEST(Sha256, StandardVectors) {
  auto hex = [](std::string_view s) {
    auto d = Sha256(s);
    return BytesToHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The million-byte input makes one call run the digest over many blocks.
  EXPECT_EQ(hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace zov
