// The file-digest cache of the working-tree status: per path the size,
// modification time and content digest last computed, in
// <data dir>/cache/files.db, so an unchanged file need not be hashed again.
//
//   auto cache = FileCache::Open(root);
//   std::string digest = cache.GetOrCompute("src/a.go", StatOf(st), bytes);
//
// A plain cache: every row can be recomputed and every failure to use it
// only costs a hash. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "engine/cache/statcache.h"

namespace zov::engine::cache {

class FileCache {
 public:
  struct Entry {
    int64_t size = 0;
    int64_t mtime_ns = 0;
    std::string digest;  // 64 lowercase hexadecimal digits
  };

  // Creates <data dir of base_dir>/cache (0755) and opens files.db with
  // SQLite's defaults (no WAL, no busy timeout), read through a memory
  // mapping. Throws zov::Error.
  static FileCache Open(const std::string& base_dir);

  FileCache(FileCache&&) noexcept = default;
  FileCache& operator=(FileCache&&) noexcept = default;

  // The stored digest when size and modification time (to the nanosecond)
  // equal the row's; otherwise BLAKE3 of content, stored for next time.
  // Never throws for database trouble: it counts as a miss.
  std::string GetOrCompute(std::string_view path, const FileStat& info, std::string_view content);

  // Calls visit with every row, for callers that look up a whole tree at
  // once. Rows with a malformed digest are left out; database trouble ends
  // the visit early, without an error.
  void ForEach(const std::function<void(std::string_view path, Entry entry)>& visit);
  // The same rows with their texts viewed in place, valid during the call.
  void ForEachRow(
      const std::function<void(std::string_view path, int64_t size, int64_t mtime_ns, std::string_view digest)>& visit);

  // Stores the rows in one transaction. Never throws: a failure only means
  // that the next run hashes again.
  void StoreAll(const std::vector<std::pair<std::string, Entry>>& rows);

  // Closes the database; nothing happens when none is open.
  void Close();

  const std::string& BaseDir() const { return base_dir_; }
  // The database file.
  const std::string& File() const { return file_; }

 private:
  FileCache(core::sqlite::Database db, std::string base_dir, std::string file)
      : db_(std::move(db)), base_dir_(std::move(base_dir)), file_(std::move(file)) {}
  std::optional<core::sqlite::Database> db_;
  std::string base_dir_;
  std::string file_;
};

}  // namespace zov::engine::cache
