/*
 * Reads the statcache.bin layout in place from a read-only mapping. LoadBinCache maps the file and
 * checks the magic and version. It also checks that every count, offset and length fits inside the
 * file before it hands out a BinCache. After that, FileRecord and DirRecord compute entry
 * addresses from the counts, PathOf resolves paths through the string table, and the two lookups
 * binary-search the sorted entry lists. Fields are decoded byte by byte in little-endian order, so
 * the alignment of the mapping does not matter.
 */
#include "engine/cache/bincache.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/hex.h"

namespace zov::engine::cache {

namespace {

// The index is the stored code and index 0 is the empty word; reordering the list would change
// what stored codes read back as.
constexpr std::array<std::string_view, 30> kLangWords = {
    "",     "go",   "python", "ruby", "rust",     "js",   "ts",  "jsx",    "tsx",  "json",
    "yaml", "toml", "xml",    "markdown", "text", "ini",  "env", "java",   "c",    "cpp",
    "csharp", "php", "swift", "kotlin", "shell",  "sql",  "html", "css",   "blob", "svelte",
};

uint32_t U32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int64_t I64(const unsigned char* p) {
  uint64_t v = 0;
  // Starts at the most significant byte, p[7], so the bytes are read as little-endian.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

}  // namespace

uint8_t LangCode(std::string_view word) {
  if (word.empty()) return 0;
  // The search starts at 1, so only the fallback returns 0.
  for (size_t i = 1; i < kLangWords.size(); ++i) {
    if (kLangWords[i] == word) return static_cast<uint8_t>(i);
  }
  return 0;
}

std::string_view LangWord(uint8_t code) { return code < kLangWords.size() ? kLangWords[code] : std::string_view(); }

BinCache::~BinCache() { Close(); }

void BinCache::Close() {
  // const_cast because munmap takes a non-const pointer; the zeroed counts make later lookups
  // search empty lists.
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  files_ = dirs_ = 0;
}

const unsigned char* BinCache::FileRecord(uint32_t i) const {
  return data_ + kBinHeaderSize + size_t{i} * kBinFileEntrySize;
}

const unsigned char* BinCache::DirRecord(uint32_t i) const {
  // Directory entries follow all file entries: with 2 files, directory 0 starts at 20 + 2 * 55 =
  // 130.
  return data_ + kBinHeaderSize + size_t{files_} * kBinFileEntrySize + size_t{i} * kBinDirEntrySize;
}

std::string_view BinCache::PathOf(const unsigned char* record) const {
  // The offset counts from the string table start; LoadBinCache has already checked that offset
  // plus length fits.
  return {reinterpret_cast<const char*>(data_) + table_ + U32(record), U16(record + 4)};
}

std::string_view BinCache::FilePath(uint32_t i) const { return PathOf(FileRecord(i)); }
std::string_view BinCache::DirPath(uint32_t i) const { return PathOf(DirRecord(i)); }
int64_t BinCache::DirAt(uint32_t i) const { return I64(DirRecord(i) + 6); }

BinFileEntry BinCache::FileAt(uint32_t i) const {
  const unsigned char* r = FileRecord(i);
  // Offsets within the 55-byte record: path offset 0, path length 4, mtime 6, size 14, digest
  // 22-53, language 54.
  return BinFileEntry{
      .ModTime = I64(r + 6),
      .Size = I64(r + 14),
      .Digest = BytesToHex(std::string_view(reinterpret_cast<const char*>(r + 22), 32)),
      .Lang = std::string(LangWord(r[54])),
  };
}

std::optional<BinFileEntry> BinCache::LookupFile(std::string_view path) const {
  uint32_t lo = 0, hi = files_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    // string_view compares bytes like memcmp, which matches the byte-wise sort order the search
    // relies on.
    int c = path.compare(FilePath(mid));
    if (c == 0) return FileAt(mid);
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return std::nullopt;
}

std::optional<int64_t> BinCache::LookupDir(std::string_view path) const {
  uint32_t lo = 0, hi = dirs_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int c = path.compare(DirPath(mid));
    if (c == 0) return DirAt(mid);
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return std::nullopt;
}

std::unique_ptr<BinCache> LoadBinCache(const std::string& data_dir) {
  std::string path = data_dir + "/statcache.bin";
  // With O_NONBLOCK, open does not wait on a FIFO at this path; the S_ISREG check below then
  // rejects it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kBinHeaderSize)) {
    ::close(fd);
    return nullptr;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;

  std::unique_ptr<BinCache> bin(new BinCache());
  bin->data_ = static_cast<const unsigned char*>(map);
  bin->size_ = size;
  const unsigned char* h = bin->data_;
  // Returning here destroys bin, whose destructor unmaps the file.
  if (std::memcmp(h, "CVOZ", 4) != 0 || U32(h + 4) != 1) return nullptr;

  // Beyond the format's own checks: every count, offset and length must stay
  // inside the file, so that lookups never read past the mapping.
  uint64_t files = U32(h + 8), dirs = U32(h + 12), table = U32(h + 16);
  // 64-bit arithmetic so large counts cannot wrap; for example, F 1 and D 2 give 20 + 55 + 28 =
  // 103, which the table offset must equal.
  uint64_t entries_end = kBinHeaderSize + files * kBinFileEntrySize + dirs * kBinDirEntrySize;
  if (entries_end > size || table != entries_end) return nullptr;
  bin->files_ = static_cast<uint32_t>(files);
  bin->dirs_ = static_cast<uint32_t>(dirs);
  bin->table_ = static_cast<uint32_t>(table);
  const uint64_t table_len = size - table;
  // Each record's path must end within the bytes from the table start to the end of the file.
  auto in_table = [&](const unsigned char* r) { return uint64_t{U32(r)} + U16(r + 4) <= table_len; };
  for (uint32_t i = 0; i < bin->files_; ++i) {
    if (!in_table(bin->FileRecord(i))) return nullptr;
  }
  for (uint32_t i = 0; i < bin->dirs_; ++i) {
    if (!in_table(bin->DirRecord(i))) return nullptr;
  }
  return bin;
}

}  // namespace zov::engine::cache
