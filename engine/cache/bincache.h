// statcache.bin: the stat cache of the last capture, mapped read-only and
// searched in place.
//
// Layout (little-endian, unaligned, no padding):
//   header  20 bytes   "CVOZ", version 1, file count F, directory count D,
//                      string table offset = 20 + 55 F + 14 D   (all u32)
//   files   55 bytes   path offset u32, path length u16, mtime i64 (ns),
//                      size i64, BLAKE3 digest 32 raw bytes, language code u8
//   dirs    14 bytes   path offset u32, path length u16, mtime i64 (ns)
//   strings            every distinct path once, no separators
// Both entry lists are sorted by path, byte-wise; path offsets count from
// the start of the string table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zov::engine::cache {

inline constexpr size_t kBinHeaderSize = 20;
inline constexpr size_t kBinFileEntrySize = 55;
inline constexpr size_t kBinDirEntrySize = 14;

// The one-byte language codes: 1 go … 29 svelte. A word outside the list is
// 0; 0 and unknown codes read back as the empty word.
uint8_t LangCode(std::string_view word);
std::string_view LangWord(uint8_t code);

// One file as the binary cache stores it.
struct BinFileEntry {
  int64_t ModTime = 0;
  int64_t Size = 0;
  std::string Digest;  // 64 lowercase hexadecimal digits
  std::string Lang;    // empty for an unknown code
};

// A mapped statcache.bin. Does not copy: lookups read the mapping. Counts,
// offsets and lengths are checked once when it is loaded, so no lookup
// reads outside the mapping.
class BinCache {
 public:
  ~BinCache();
  BinCache(const BinCache&) = delete;
  BinCache& operator=(const BinCache&) = delete;

  std::optional<BinFileEntry> LookupFile(std::string_view path) const;
  std::optional<int64_t> LookupDir(std::string_view path) const;  // mtime, ns

  uint32_t FileCount() const { return files_; }
  uint32_t DirCount() const { return dirs_; }
  // Entries by position, in path order; i below the count.
  std::string_view FilePath(uint32_t i) const;
  BinFileEntry FileAt(uint32_t i) const;
  std::string_view DirPath(uint32_t i) const;
  int64_t DirAt(uint32_t i) const;

  // Releases the mapping; safe to call again. Lookups then find nothing.
  void Close();

 private:
  friend std::unique_ptr<BinCache> LoadBinCache(const std::string& data_dir);
  BinCache() = default;
  const unsigned char* FileRecord(uint32_t i) const;
  const unsigned char* DirRecord(uint32_t i) const;
  std::string_view PathOf(const unsigned char* record) const;

  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  uint32_t files_ = 0;
  uint32_t dirs_ = 0;
  uint32_t table_ = 0;
};

// Maps <data_dir>/statcache.bin; null when it is missing, short, not ours,
// of another version, or inconsistent (counts or paths beyond its end).
std::unique_ptr<BinCache> LoadBinCache(const std::string& data_dir);

}  // namespace zov::engine::cache
