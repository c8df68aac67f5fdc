#include <sys/stat.h>

#include <algorithm>

#include "core/base/prefault.h"
#include "core/cas/cas.h"
#include "engine/cache/filecache.h"
#include "engine/cache/statcache.h"
#include "engine/status/status.h"

namespace zov::engine::status {

namespace {

// The rows of the file-digest cache sorted by path, in two flat arrays.
class CachedDigests final : public dirio::DigestLookup {
 public:
  // size_hint bounds the rows' bytes (the database file's size); the
  // arrays are reserved once instead of growing by copies.
  CachedDigests(cache::FileCache& cache, size_t size_hint) {
    text_.reserve(size_hint);
    rows_.reserve(size_hint / 64);
    PrefaultForWrite(text_.data(), size_hint);
    PrefaultForWrite(rows_.data(), size_hint / 64 * sizeof(Row));
    cache.ForEachRow([&](std::string_view path, int64_t size, int64_t mtime_ns, std::string_view digest) {
      rows_.push_back({text_.size(), path.size(), size, mtime_ns});
      text_ += path;
      text_ += digest;
    });
    std::sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) { return PathOf(a) < PathOf(b); });
  }

  // Size and modification time must match to the nanosecond.
  std::string_view Find(std::string_view path, const cache::FileStat& now) const override {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), path,
                               [&](const Row& r, std::string_view p) { return PathOf(r) < p; });
    if (it == rows_.end() || PathOf(*it) != path || it->size != now.size || it->mtime_ns != now.mtime_ns) return {};
    return std::string_view(text_).substr(it->at + it->path_len, 64);
  }
  size_t Size() const override { return rows_.size(); }

 private:
  struct Row {
    size_t at, path_len;
    int64_t size, mtime_ns;
  };
  std::string_view PathOf(const Row& r) const { return std::string_view(text_).substr(r.at, r.path_len); }

  std::string text_;  // per row its path, then its 64-digit digest
  std::vector<Row> rows_;
};

}  // namespace

std::string FileDigest(const filesource::FileInfo& f) {
  if (!f.CachedDigest.empty()) return f.CachedDigest;
  return core::cas::Blake3HashHex(f.Content ? *f.Content : std::string());
}

std::unique_ptr<dirio::DirectorySource> ScanDirectory(const std::string& dir,
                                                      const std::optional<std::string>& cache_root) {
  if (!cache_root) return dirio::OpenDirectory(dir);

  std::optional<cache::FileCache> digests;
  try {
    digests.emplace(cache::FileCache::Open(*cache_root));
  } catch (const std::exception&) {
    return dirio::OpenDirectory(dir);
  }
  // The rows vouch for files by size and time, so the walk skips reading
  // them; the digests of files read are kept for next time, only for files
  // last written safely before the walk (an edit in the same clock tick
  // would hide behind an unchanged size and time).
  struct stat db_st {};
  const CachedDigests known(*digests,
                            ::stat(digests->File().c_str(), &db_st) == 0 ? static_cast<size_t>(db_st.st_size) : 0);
  std::vector<std::pair<std::string, cache::FileCache::Entry>> fresh;
  dirio::OpenOptions options{
      .digests = &known,
      .on_stable_read =
          [&](const filesource::FileInfo& f, const cache::FileStat& info, const std::string& digest) {
            fresh.push_back({f.Path, {info.size, info.mtime_ns, digest}});
          },
  };
  std::unique_ptr<dirio::DirectorySource> source = dirio::OpenDirectory(dir, options);
  digests->StoreAll(fresh);
  digests->Close();
  return source;
}

}  // namespace zov::engine::status
