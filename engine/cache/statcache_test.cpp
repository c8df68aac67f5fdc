/*
 * Tests the stat cache and its binary file byte by byte and by behaviour: exact encoded bytes,
 * path sharing and digest padding, the empty file, microsecond truncation through both the maps
 * and a mapped file, fallback to statcache.json when statcache.bin is rejected, merging and
 * pruning on save, and which runs rewrite the file. Each test works in its own directory under the
 * system temporary directory, emptied before and removed after. LE builds the little-endian fields
 * of the expected bytes.
 */
#include "engine/cache/statcache.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"

namespace zov::engine::cache {
namespace {

namespace fs = std::filesystem;

const std::string kDigestA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class StatCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests from sharing files.
    dir_ = (fs::temp_directory_path() / ("zov-statcache-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteRaw(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string dir_;
};

// The n low bytes of v, least significant first, the same order as the encoder's writers.
std::string LE(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

TEST_F(StatCacheTest, GoldenBytes) {
  StatCache c;
  // An empty digest, an unknown language and a negative time must all encode, as zeros and two's
  // complement.
  c.Update("b/c.txt", {.size = 0, .mtime_ns = -5}, "", "no-such-language");
  c.Update("a.go", {.size = 5, .mtime_ns = 1700000000123456789}, kDigestA, "go");
  c.UpdateDir("b", {.mtime_ns = 7});
  WriteBinCache(dir_, c);

  // The table starts after the 20-byte header, two 55-byte file records and one 14-byte directory
  // record: 144.
  std::string want = "CVOZ" + LE(1, 4) + LE(2, 4) + LE(1, 4) + LE(20 + 55 * 2 + 14, 4);
  // a.go: table offset 0, length 4
  want += LE(0, 4) + LE(4, 2) + LE(1700000000123456789, 8) + LE(5, 8);
  // Each pair of hex digits becomes one byte, the same way the encoder decodes it.
  for (size_t i = 0; i < 32; ++i) want += static_cast<char>(std::stoi(kDigestA.substr(2 * i, 2), nullptr, 16));
  want += LE(1, 1);  // go
  // b/c.txt: offset 4, length 7, empty digest all zeros, unknown language 0
  want += LE(4, 4) + LE(7, 2) + LE(static_cast<uint64_t>(int64_t{-5}), 8) + LE(0, 8) + std::string(32, '\0') + LE(0, 1);
  // directory b: not yet in the table, appended at offset 11
  want += LE(11, 4) + LE(1, 2) + LE(7, 8);
  // File paths in sorted order, then "b", which is no file's path.
  want += "a.gob/c.txtb";
  auto got = ReadFile(dir_ + "/statcache.bin");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);

  auto bin = LoadBinCache(dir_);
  ASSERT_TRUE(bin);
  auto e = bin->LookupFile("b/c.txt");
  ASSERT_TRUE(e);
  // A zero-filled digest reads back as 64 zeros, and code 0 reads back as an empty language.
  EXPECT_EQ(e->Digest, std::string(64, '0'));
  EXPECT_EQ(e->Lang, "");
  EXPECT_EQ(e->ModTime, -5);
  EXPECT_EQ(bin->LookupFile("a.go")->Digest, kDigestA);
  EXPECT_EQ(bin->LookupDir("b"), 7);
  // Files and directories are looked up separately, so each path misses in the other kind.
  EXPECT_FALSE(bin->LookupFile("b"));
  EXPECT_FALSE(bin->LookupDir("a.go"));
  // Closing twice is allowed; after closing, every lookup misses.
  bin->Close();
  bin->Close();
  EXPECT_FALSE(bin->LookupFile("a.go"));
}

TEST_F(StatCacheTest, SharedPathStoredOnceAndShortDigestPadded) {
  StatCache c;
  c.Update("x", {.size = 1, .mtime_ns = 1}, "ABc", "markdown");
  c.UpdateDir("x", {.mtime_ns = 2});
  auto bytes = EncodeBinCache(c);
  // 20 + 55 + 14 + 1 = 90: the single path byte is stored once.
  EXPECT_EQ(bytes.size(), 20u + 55 + 14 + 1);
  EXPECT_EQ(bytes.substr(20 + 55, 6), LE(0, 4) + LE(1, 2)) << "directory reuses the file's path";
  WriteBinCache(dir_, c);
  auto bin = LoadBinCache(dir_);
  ASSERT_TRUE(bin);
  // "AB" decodes, the lone "c" is dropped, the remaining 31 bytes are zero, and the digest reads
  // back lowercase.
  EXPECT_EQ(bin->LookupFile("x")->Digest, "ab" + std::string(62, '0')) << "odd trailing digit dropped";
  EXPECT_EQ(bin->LookupFile("x")->Lang, "markdown");
}

TEST_F(StatCacheTest, EmptyCacheIsTwentyBytes) {
  StatCache c;
  c.Save(dir_);
  // Only the header, with both counts at 0 and the table starting at byte 20.
  EXPECT_EQ(ReadFile(dir_ + "/statcache.bin"), "CVOZ" + LE(1, 4) + LE(0, 4) + LE(0, 4) + LE(20, 4));
  auto bin = LoadBinCache(dir_);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->FileCount(), 0u);
  EXPECT_FALSE(bin->LookupFile(""));
}

TEST_F(StatCacheTest, LookupTruncatesToMicroseconds) {
  const int64_t t = 1700000000123456789;  // .123456 µs + 789 ns
  struct Case {
    int64_t size, mtime;
    bool hit;
    const char* why;
  } cases[] = {
      {10, t, true, "same"},
      {10, t - 789, true, "same microsecond, lower end"},
      {10, t + 210, true, "same microsecond, upper end"},
      {10, t + 211, false, "next microsecond"},
      {10, t - 790, false, "previous microsecond"},
      {11, t, false, "size differs"},
  };
  // Every case runs once against the in-memory maps and once against a saved and mapped file.
  for (bool mapped : {false, true}) {
    StatCache c;
    c.Update("f.go", {.size = 10, .mtime_ns = t}, kDigestA, "go");
    c.UpdateDir("d", {.mtime_ns = t});
    std::unique_ptr<StatCache> loaded;
    const StatCache* cache = &c;
    if (mapped) {
      c.Save(dir_);
      loaded = LoadStatCache(dir_);
      EXPECT_EQ(loaded->EntryCount(), 0u) << "mapped, not parsed";
      cache = loaded.get();
    }
    for (const auto& k : cases) {
      auto hit = cache->Lookup("f.go", {.size = k.size, .mtime_ns = k.mtime});
      EXPECT_EQ(hit.has_value(), k.hit) << k.why << (mapped ? " (mapped)" : "");
      if (hit) {
        EXPECT_EQ(hit->digest, kDigestA);
      }
      // DirUnchanged ignores size, so the size-differs case still matches.
      EXPECT_EQ(cache->DirUnchanged("d", {.mtime_ns = k.mtime}), k.hit || k.size == 11) << k.why;
    }
    EXPECT_FALSE(cache->Lookup("g.go", {.size = 10, .mtime_ns = t}));
    EXPECT_EQ(cache->LookupByPath("f.go")->lang, "go");
  }
}

TEST_F(StatCacheTest, InvalidBinaryFallsBackToJSON) {
  // "bad" maps to a number rather than an object, so only a.go is loaded.
  WriteRaw("statcache.json",
           R"({"entries":{"a.go":{"mtime":5,"size":3,"digest":")" + kDigestA +
               R"(","lang":"go"},"bad":7},"dirTimes":{"d":9}})");
  std::string good_header = "CVOZ" + LE(1, 4) + LE(0, 4) + LE(0, 4) + LE(20, 4);
  const std::pair<std::string, std::string> bad[] = {
      {"19 bytes", good_header.substr(0, 19)},
      {"other magic", "XVOZ" + good_header.substr(4)},
      {"version 2", "CVOZ" + LE(2, 4) + good_header.substr(8)},
      {"truncated entries", "CVOZ" + LE(1, 4) + LE(2, 4) + LE(0, 4) + LE(130, 4) + std::string(60, 'x')},
      {"oversized count", "CVOZ" + LE(1, 4) + LE(0xffffffff, 4) + LE(0xffffffff, 4) + LE(20, 4)},
      {"table offset off the formula", "CVOZ" + LE(1, 4) + LE(0, 4) + LE(0, 4) + LE(0xfffffff0, 4)},
      {"path beyond the table",
       "CVOZ" + LE(1, 4) + LE(1, 4) + LE(0, 4) + LE(75, 4) + LE(0xfffffff0, 4) + LE(4, 2) + std::string(49, '\0') + "abcd"},
      {"length beyond the table",
       "CVOZ" + LE(1, 4) + LE(1, 4) + LE(0, 4) + LE(75, 4) + LE(0, 4) + LE(0xffff, 2) + std::string(49, '\0') + "abcd"},
  };
  for (const auto& [why, bytes] : bad) {
    WriteRaw("statcache.bin", bytes);
    EXPECT_FALSE(LoadBinCache(dir_)) << why;
    // Each rejected binary must fall back to the JSON form.
    auto c = LoadStatCache(dir_);
    EXPECT_EQ(c->EntryCount(), 1u) << why << ": the ill-typed entry is skipped";
    auto hit = c->Lookup("a.go", {.size = 3, .mtime_ns = 5});
    ASSERT_TRUE(hit) << why;
    EXPECT_EQ(hit->digest, kDigestA);
    EXPECT_TRUE(c->DirUnchanged("d", {.mtime_ns = 9}));
  }
  fs::remove(dir_ + "/statcache.json");
  // With neither form usable, the cache loads empty.
  EXPECT_EQ(LoadStatCache(dir_)->EntryCount(), 0u) << "nothing usable: empty";
}

TEST_F(StatCacheTest, SaveMergesPrunesAndRemovesOlderForms) {
  {
    StatCache c;
    c.Update("keep.go", {.size = 1, .mtime_ns = 1000}, kDigestA, "go");
    c.Update("gone.go", {.size = 1, .mtime_ns = 1000}, kDigestA, "go");
    c.Update("changed.go", {.size = 1, .mtime_ns = 1000}, kDigestA, "go");
    c.UpdateDir("d", {.mtime_ns = 1});
    c.UpdateDir("old", {.mtime_ns = 1});
    c.Save(dir_);
  }
  // Older forms placed beside the mapped file must be gone after the next save.
  WriteRaw("statcache.json", "{}");
  WriteRaw("statcache.gob", "x");
  auto c = LoadStatCache(dir_);
  c->Update("changed.go", {.size = 2, .mtime_ns = 2000}, std::string(64, 'f'), "go");
  c->Update("new.py", {.size = 3, .mtime_ns = 3000}, std::string(64, 'e'), "python");
  // Pruning flags gone.go and directory old in the mapped file, so the save leaves them out.
  c->Prune({"keep.go", "changed.go", "new.py"});
  c->PruneDirs({"d"});
  c->Save(dir_);
  EXPECT_FALSE(fs::exists(dir_ + "/statcache.json"));
  EXPECT_FALSE(fs::exists(dir_ + "/statcache.gob"));

  auto bin = LoadBinCache(dir_);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->FileCount(), 3u);
  EXPECT_FALSE(bin->LookupFile("gone.go"));
  EXPECT_EQ(bin->LookupFile("changed.go")->Size, 2) << "this run's entry wins";
  EXPECT_EQ(bin->LookupFile("keep.go")->ModTime, 1000) << "carried over from the mapped file";
  EXPECT_EQ(bin->LookupFile("new.py")->Lang, "python");
  EXPECT_TRUE(bin->LookupDir("d"));
  EXPECT_FALSE(bin->LookupDir("old"));
}

// A run that changes nothing leaves the saved file alone; any change, a
// directory's time included, rewrites it.
TEST_F(StatCacheTest, SaveRewritesOnlyWhatChanged) {
  {
    StatCache c;
    c.Update("a.go", {.size = 1, .mtime_ns = 1000}, kDigestA, "go");
    c.UpdateDir("src", {.size = 0, .mtime_ns = 5000});
    c.Save(dir_);
  }
  const std::string bin = dir_ + "/statcache.bin";
  // The atomic write renames a new file into place, so an unchanged inode means the file was not
  // rewritten.
  auto inode = [&] {
    struct stat st {};
    ::stat(bin.c_str(), &st);
    return st.st_ino;
  };
  struct Case {
    const char* name;
    void (*run)(StatCache&);
    bool rewritten;
  };
  const Case cases[] = {
      {"nothing", [](StatCache& c) { c.UpdateDir("src", {.size = 0, .mtime_ns = 5000}); }, false},
      {"dir time", [](StatCache& c) { c.UpdateDir("src", {.size = 0, .mtime_ns = 6000}); }, true},
      {"new dir", [](StatCache& c) { c.UpdateDir("lib", {.size = 0, .mtime_ns = 1}); }, true},
      {"file", [](StatCache& c) { c.Update("a.go", {.size = 2, .mtime_ns = 1000}, kDigestA, "go"); }, true},
      {"pruned", [](StatCache& c) { c.Prune({}); }, true},
  };
  for (const auto& tc : cases) {
    auto before = inode();
    // Both branches of Save delete the JSON form, changed or not.
    WriteRaw("statcache.json", "{}");
    auto c = LoadStatCache(dir_);
    tc.run(*c);
    EXPECT_EQ(c->Changed(), tc.rewritten) << tc.name;
    c->Save(dir_);
    EXPECT_EQ(inode() != before, tc.rewritten) << tc.name;
    EXPECT_FALSE(fs::exists(dir_ + "/statcache.json")) << tc.name;
    // Only the prune case drops a.go from the saved file.
    EXPECT_EQ(LoadStatCache(dir_)->LookupByPath("a.go").has_value(), std::string(tc.name) != "pruned") << tc.name;
    // Back to the first state for the next case.
    auto reset = std::make_unique<StatCache>();
    reset->Update("a.go", {.size = 1, .mtime_ns = 1000}, kDigestA, "go");
    reset->UpdateDir("src", {.size = 0, .mtime_ns = 5000});
    reset->Save(dir_);
  }
}

TEST_F(StatCacheTest, PruneOfCacheFromJSON) {
  WriteRaw("statcache.json", R"({"entries":{"a":{"mtime":1,"size":1,"digest":"","lang":""},)"
                             R"("b":{"mtime":1,"size":1,"digest":"","lang":""}}})");
  auto c = LoadStatCache(dir_);
  c->Prune({"a"});
  c->Save(dir_);
  auto bin = LoadBinCache(dir_);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->FileCount(), 1u);
  EXPECT_TRUE(bin->LookupFile("a"));
}

TEST_F(StatCacheTest, SaveFailureKeepsStateUsable) {
  StatCache c;
  c.Update("a", {.size = 1, .mtime_ns = 1}, kDigestA, "go");
  // The directory does not exist, so the write fails and Save throws.
  EXPECT_THROW(c.Save(dir_ + "/missing/dir"), zov::Error);
  // The state merged before the write still answers lookups.
  EXPECT_TRUE(c.Lookup("a", {.size = 1, .mtime_ns = 1}));
}

TEST(StatOf, Nanoseconds) {
  struct stat st {};
  st.st_size = 42;
  st.st_mtim.tv_sec = 1700000000;
  st.st_mtim.tv_nsec = 5;
  auto s = StatOf(st);
  EXPECT_EQ(s.size, 42);
  // 1700000000 seconds × 10^9 + 5 nanoseconds.
  EXPECT_EQ(s.mtime_ns, 1700000000000000005);
}

TEST(LangCodes, Table) {
  EXPECT_EQ(LangCode("go"), 1);
  EXPECT_EQ(LangCode("svelte"), 29);
  EXPECT_EQ(LangCode("blob"), 28);
  EXPECT_EQ(LangCode(""), 0);
  EXPECT_EQ(LangCode("graphql"), 0);
  // Codes 1 to 29 round-trip through LangWord; 0 and codes above 29 give the empty word, and an
  // unlisted word gives 0.
  for (int code = 1; code <= 29; ++code) EXPECT_EQ(LangCode(LangWord(static_cast<uint8_t>(code))), code);
  EXPECT_EQ(LangWord(0), "");
  EXPECT_EQ(LangWord(30), "");
  EXPECT_EQ(LangWord(255), "");
}

}  // namespace
}  // namespace zov::engine::cache
