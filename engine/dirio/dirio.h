// The directory source: a working tree on disk, read once when it is opened.
//
//   auto src = OpenDirectory("/repo", WithStatCache(*cache));
//   for (const auto& f : src->GetFiles()) ...   // depth-first walk order
//
// Opening walks the tree on the caller's thread (entries of each directory in
// byte order of their names, depth first, so a/x.go comes before a-b.go),
// leaves out ignored paths, symbolic links and anything but regular files,
// then reads and hashes the files on min(processors, 16) workers. With a
// stat cache (or a caller's DigestLookup), a file whose size and
// modification time are unchanged is not read: its record carries the
// cached digest instead of its content.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/workers.h"
#include "engine/cache/statcache.h"
#include "engine/dirio/lang.h"
#include "engine/filesource/filesource.h"

namespace zov::engine::dirio {

using filesource::FileInfo;

// Digests a caller keeps of its own, vouching for files by size and
// modification time; consulted from several threads at once.
class DigestLookup {
 public:
  virtual ~DigestLookup() = default;
  // The digest of path when its record matches now; empty when none does.
  virtual std::string_view Find(std::string_view path, const cache::FileStat& now) const = 0;
  // How many files it knows: what the walk expects to find.
  virtual size_t Size() const = 0;
};

struct OpenOptions {
  // Consulted and updated; must outlive the call. Null: every file is read.
  cache::StatCache* stat_cache = nullptr;
  // Consulted, never changed, when there is no stat cache; must outlive the call.
  const DigestLookup* digests = nullptr;
  // Called on the opening thread for every file read that held still while
  // it was read and was last written safely before the walk began: what a
  // cache may keep.
  std::function<void(const FileInfo& file, const cache::FileStat& info, const std::string& digest)> on_stable_read;
  // Called once on the caller's thread when the walk has found this many
  // files and before any is read, for progress reports.
  std::function<void(size_t files)> on_walked;
};

inline OpenOptions WithStatCache(cache::StatCache& cache) { return OpenOptions{.stat_cache = &cache}; }

// A finished, immutable source; safe to read from any thread.
class DirectorySource : public filesource::FileSource {
 public:
  DirectorySource(const DirectorySource&) = delete;
  DirectorySource& operator=(const DirectorySource&) = delete;

  FileInfo GetFile(std::string_view path) const override;
  // The record of path, or null.
  const FileInfo* Find(std::string_view path) const;
  const std::vector<FileInfo>& GetFiles() const override { return files_; }
  // BLAKE3 over every file sorted by path: path, 0, hex digest, 0.
  std::string Identifier() const override { return identifier_; }
  std::string SourceType() const override { return "directory"; }
  const std::string& RootPath() const { return root_path_; }

 private:
  friend std::unique_ptr<DirectorySource> OpenDirectory(std::string_view, const OpenOptions&);
  DirectorySource() = default;

  std::string root_path_;
  std::vector<FileInfo> files_;
  // Open addressing over files_ by path: index + 1 per slot, 0 when empty;
  // a power of two of slots, at least twice the files.
  std::vector<uint32_t> slots_;
  std::string identifier_;
};

// Walks, reads and hashes the tree at path. Throws zov::Error: "getting
// absolute path: …", "stat directory: …", "<abs> is not a directory",
// "loading ignore patterns: …", or "reading file <abs>: …" for the first file
// in walk order that could not be read.
std::unique_ptr<DirectorySource> OpenDirectory(std::string_view path, const OpenOptions& options = {});

// Workers for reading: the processors this process may run on, 1 to 16.
unsigned ReadWorkers();

using ::zov::ParallelFor;

}  // namespace zov::engine::dirio
