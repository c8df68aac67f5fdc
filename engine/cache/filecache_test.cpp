/*
 * Tests FileCache against Blake3HashHex directly: a stored digest is returned only for the exact
 * size and nanosecond time, rows outlive a reopen, a closed cache still answers by hashing, the
 * bulk store and visit agree with the single-row form, and Open throws when its directory cannot
 * be made. Each test gets a fresh temporary tree holding an empty .zov directory, under which the
 * database appears, as the first test checks.
 */
#include "engine/cache/filecache.h"

#include <map>

#include <gtest/gtest.h>

#include "core/cas/cas.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::cache {
namespace {

using core::cas::Blake3HashHex;

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared so that a value from the surrounding environment does not carry into the tests.
    unsetenv("ZOV_DIR");
    std::filesystem::create_directories(tmp.path() / ".zov");
  }
  testutil::TempDir tmp;
};

TEST_F(FileCacheTest, HitsOnlyOnExactSizeAndTime) {
  auto cache = FileCache::Open(tmp.Path());
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / ".zov/cache/files.db"));
  // The time has digits below the microsecond, so the cases below test the exact nanosecond rule.
  FileStat st{.size = 5, .mtime_ns = 1'700'000'000'123'456'789};
  EXPECT_EQ(cache.GetOrCompute("a.go", st, "hello"), Blake3HashHex("hello"));
  // Same size and time, new bytes: the stored digest stands.
  EXPECT_EQ(cache.GetOrCompute("a.go", st, "HELLO"), Blake3HashHex("hello"));

  // Each case changes one half of the key, so the first call misses, hashes the new content and
  // replaces the row.
  struct Case {
    const char* why;
    FileStat st;
  } cases[] = {
      {"one nanosecond later", {.size = 5, .mtime_ns = st.mtime_ns + 1}},
      {"other size", {.size = 6, .mtime_ns = st.mtime_ns}},
  };
  for (const auto& c : cases) {
    // The second call passes different bytes yet gets the HELLO digest, which shows the replaced
    // row is the one that hits.
    EXPECT_EQ(cache.GetOrCompute("a.go", c.st, "HELLO"), Blake3HashHex("HELLO")) << c.why;
    // The row was replaced: the new state now hits.
    EXPECT_EQ(cache.GetOrCompute("a.go", c.st, "other"), Blake3HashHex("HELLO")) << c.why;
  }
}

TEST_F(FileCacheTest, ReopenKeepsRowsAndClosedCacheStillAnswers) {
  FileStat st{.size = 1, .mtime_ns = 42};
  {
    auto cache = FileCache::Open(tmp.Path());
    cache.GetOrCompute("x", st, "1");
  }
  auto cache = FileCache::Open(tmp.Path());
  EXPECT_EQ(cache.GetOrCompute("x", st, "2"), Blake3HashHex("1"));
  // Closing twice is allowed; with no database the call below hashes "2" instead of returning the
  // stored digest.
  cache.Close();
  cache.Close();
  EXPECT_EQ(cache.GetOrCompute("x", st, "2"), Blake3HashHex("2"));
}

// The bulk forms agree with the row-at-a-time one; a malformed digest is
// never handed out.
TEST_F(FileCacheTest, StoreAllAndForEach) {
  auto cache = FileCache::Open(tmp.Path());
  const std::string d = Blake3HashHex("a");
  // The "xx" row is stored, but ForEach must leave it out, so only one row is seen.
  cache.StoreAll({{"a.go", {.size = 1, .mtime_ns = 7, .digest = d}}, {"bad", {.size = 1, .mtime_ns = 7, .digest = "xx"}}});
  EXPECT_EQ(cache.GetOrCompute("a.go", {.size = 1, .mtime_ns = 7}, "b"), d);
  std::map<std::string, FileCache::Entry> seen;
  cache.ForEach([&](std::string_view path, FileCache::Entry e) { seen.emplace(path, e); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen["a.go"].digest, d);
  EXPECT_EQ(seen["a.go"].mtime_ns, 7);
  cache.Close();
  cache.StoreAll({{"c", {.size = 1, .mtime_ns = 1, .digest = d}}});  // closed: nothing, no throw
}

TEST_F(FileCacheTest, OpenFailsWhenTheCacheDirCannotBeMade) {
  // A plain file where the cache directory should be makes the directory creation fail.
  tmp.Write(".zov/cache", "a file in the way");
  EXPECT_THROW(FileCache::Open(tmp.Path()), std::exception);
}

}  // namespace
}  // namespace zov::engine::cache
