// The stat cache: for every file of the last capture its size, modification
// time, content digest and language, so that an unchanged file need not be
// read again; and the modification time of every directory.
//
//   auto cache = LoadStatCache(data_dir);     // maps statcache.bin
//   auto src = dirio::OpenDirectory(root, dirio::WithStatCache(*cache));
//   cache->Save(data_dir);                    // merges and rewrites the file
//
// Entries made during a run live in memory; the mapped file of the previous
// save is consulted in place and merged into the new file by Save. The older
// form statcache.json is read only when statcache.bin is missing or invalid
// (statcache.gob is never read), and both are deleted by a successful save.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/cache/bincache.h"

struct stat;

namespace zov::engine::cache {

// What the file system says about a file or directory now.
struct FileStat {
  int64_t size = 0;
  int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch
};
FileStat StatOf(const struct stat& st);

// The cached state of one file.
struct StatEntry {
  int64_t ModTime = 0;  // nanoseconds since the Unix epoch
  int64_t Size = 0;
  std::string Digest;  // 64 lowercase hexadecimal digits of BLAKE3-256
  std::string Lang;    // language word
};

struct CacheHit {
  std::string digest;
  std::string lang;  // may be empty: the caller then detects it
};

// Safe for concurrent Lookup, Update and their directory forms; Save only
// after every other use has finished.
class StatCache {
 public:
  StatCache() = default;
  StatCache(const StatCache&) = delete;
  StatCache& operator=(const StatCache&) = delete;

  // A hit only when size and modification time (both truncated to whole
  // microseconds) equal the stored ones. While a mapped file is attached
  // only it is consulted.
  std::optional<CacheHit> Lookup(std::string_view path, const FileStat& now) const;
  // The mapped file first, then this run's entries; no comparison.
  std::optional<CacheHit> LookupByPath(std::string_view path) const;
  void Update(std::string_view path, const FileStat& info, std::string digest, std::string lang);
  // Room for this many more entries, made once instead of as they come.
  void Reserve(size_t more);
  // Drops every file entry, mapped ones included, whose path is not current.
  void Prune(const std::unordered_set<std::string>& current);
  // Drops every file entry, mapped ones included, whose path keep rejects.
  void Retain(const std::function<bool(std::string_view path)>& keep);

  bool DirUnchanged(std::string_view path, const FileStat& now) const;
  void UpdateDir(std::string_view path, const FileStat& info);
  void PruneDirs(const std::unordered_set<std::string>& current);
  void RetainDirs(const std::function<bool(std::string_view path)>& keep);

  // Merges the mapped state under this run's entries, releases the mapping,
  // writes statcache.bin (unless it would come out as it is) and deletes
  // the older forms. Throws zov::Error when
  // the file cannot be written; the older forms then stay.
  void Save(const std::string& data_dir);

  // Whether Save would write anything but the file it mapped: some entry
  // was made, changed or pruned, or no mapped file is attached.
  bool Changed() const;

  // File entries of the mapped file and this run together, at most.
  size_t FileCountHint() const;

  // Sizes of the in-memory maps (not counting the mapped file).
  size_t EntryCount() const;
  size_t DirCount() const;

 private:
  friend std::unique_ptr<StatCache> LoadStatCache(const std::string& data_dir);
  friend void WriteBinCache(const std::string& data_dir, const StatCache& cache);
  friend std::string EncodeBinCache(const StatCache& cache);

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, StatEntry> entries_;
  std::unordered_map<std::string, int64_t> dir_times_;
  std::unique_ptr<BinCache> bin_;
  // Mapped entries dropped by Prune and PruneDirs, by position.
  std::vector<bool> bin_files_pruned_;
  std::vector<bool> bin_dirs_pruned_;
  bool changed_ = false;
};

// The cache of <data_dir>: statcache.bin mapped, else statcache.json, else
// empty. Never fails.
std::unique_ptr<StatCache> LoadStatCache(const std::string& data_dir);

// The bytes of statcache.bin for the in-memory maps (a mapped file is not
// included). Paths longer than 65,535 bytes are left out; a file that would
// reach 4 GiB is a zov::Error.
std::string EncodeBinCache(const StatCache& cache);

// Writes EncodeBinCache to <data_dir>/statcache.bin through a temporary file
// and a rename. Throws zov::Error.
void WriteBinCache(const std::string& data_dir, const StatCache& cache);

}  // namespace zov::engine::cache
