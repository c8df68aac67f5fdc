#include <sys/stat.h>

#include <chrono>

#include "core/cas/cas.h"
#include "engine/cache/filecache.h"
#include "engine/cache/statcache.h"
#include "engine/status/status.h"

namespace zov::engine::status {

namespace {

// A file written this recently may change again within the same clock tick
// without its size or time changing; its digest is not kept.
constexpr int64_t kRacyWindowNs = 3'000'000'000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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
  // The rows stand in for a stat cache, so the walk skips reading what they
  // vouch for.
  cache::StatCache known;
  digests->ForEach([&](std::string_view path, cache::FileCache::Entry e) {
    known.Update(path, {e.size, e.mtime_ns}, std::move(e.digest), "");
  });

  const int64_t scan_start = NowNs();
  std::unique_ptr<dirio::DirectorySource> source = dirio::OpenDirectory(dir, dirio::WithStatCache(known));

  std::vector<std::pair<std::string, cache::FileCache::Entry>> fresh;
  for (const auto& f : source->GetFiles()) {
    if (!f.Content || f.AbsPath.empty()) continue;
    struct stat st;
    if (::stat(f.AbsPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    cache::FileStat now = cache::StatOf(st);
    if (now.size != static_cast<int64_t>(f.Content->size()) || now.mtime_ns >= scan_start - kRacyWindowNs) continue;
    fresh.push_back({f.Path, {now.size, now.mtime_ns, core::cas::Blake3HashHex(*f.Content)}});
  }
  digests->StoreAll(fresh);
  digests->Close();
  return source;
}

}  // namespace zov::engine::status
