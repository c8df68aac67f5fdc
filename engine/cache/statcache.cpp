/*
 * Implements StatCache over two sources: maps filled during the run under a shared mutex, and a
 * BinCache mapping of the last saved statcache.bin. When a mapping is attached, Lookup and
 * DirUnchanged consult only it; Update and UpdateDir write only the maps, while Retain and
 * RetainDirs erase from the maps and flag mapped rows by position. changed_ records whether
 * anything differs from the mapped file. Save folds the unflagged mapped rows under the maps and
 * drops the mapping; EncodeBinCache then writes the maps as a header, fixed-size file and
 * directory records sorted by path, and a string table.
 */
#include "engine/cache/statcache.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/file.h"

namespace zov::engine::cache {

namespace {

// Nanoseconds per microsecond.
constexpr int64_t kMicro = 1000;

// Floor division: C++ division truncates toward zero, so a negative value with a remainder needs
// one subtracted. -5 ns gives 0 - 1 = -1, and -1000 ns gives -1 with no correction, so both fall
// in microsecond -1.
int64_t FloorMicros(int64_t ns) { return ns / kMicro - ((ns % kMicro) < 0 ? 1 : 0); }

// Times match when they share a microsecond. For 1700000000123456789, adding 210 ns stays in
// microsecond 1700000000123456, but adding 211 ns reaches the next one.
bool SameTime(int64_t a_ns, int64_t b_ns) { return FloorMicros(a_ns) == FloorMicros(b_ns); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Decodes as much of the digest as there is; any other character counts 0.
void LenientHex(std::string_view hex, unsigned char out[32]) {
  for (size_t i = 0; i < 32; ++i) {
    // Stops at the first pair that is not complete, so an odd trailing digit is dropped. Bytes
    // past the digest keep what the caller put there; EncodeBinCache passes a zero-filled buffer,
    // so a short or empty digest comes out padded with zeros.
    if (hex.size() < 2 * i + 2) break;
    out[i] = static_cast<unsigned char>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  }
}

// Little-endian, least significant byte first; the caller must already have sized b to cover the
// four bytes.
void PutU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}
void PutU16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Going through uint64_t makes negative times come out as two's complement: -5 is written as fb
// followed by seven ff bytes.
void PutI64(std::string& b, size_t at, int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>(u >> (8 * i) & 0xff);
}

// Reads the older JSON form; entries that do not decode are skipped.
void LoadJSON(const std::string& path, std::unordered_map<std::string, StatEntry>& entries,
              std::unordered_map<std::string, int64_t>& dirs) {
  std::optional<std::string> text;
  try {
    text = ReadFileIfExists(path);
  } catch (const std::exception&) {
    return;
  }
  if (!text) return;
  // Parsing without exceptions yields a discarded value on bad text; that value is not an object,
  // so the function returns with nothing loaded.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return;
  if (auto it = doc.find("entries"); it != doc.end() && it->is_object()) {
    for (const auto& [path_key, v] : it->items()) {
      if (!v.is_object()) continue;
      StatEntry e;
      // Only integer values are taken. A missing or ill-typed field leaves its default of 0 or
      // empty, and the entry is still stored.
      auto num = [&](const char* k, int64_t& out) {
        if (auto f = v.find(k); f != v.end() && f->is_number_integer()) out = f->get<int64_t>();
      };
      auto str = [&](const char* k, std::string& out) {
        if (auto f = v.find(k); f != v.end() && f->is_string()) out = f->get<std::string>();
      };
      num("mtime", e.ModTime);
      num("size", e.Size);
      str("digest", e.Digest);
      str("lang", e.Lang);
      entries[path_key] = std::move(e);
    }
  }
  if (auto it = doc.find("dirTimes"); it != doc.end() && it->is_object()) {
    for (const auto& [path_key, v] : it->items()) {
      if (v.is_number_integer()) dirs[path_key] = v.get<int64_t>();
    }
  }
}

}  // namespace

FileStat StatOf(const struct stat& st) {
  return FileStat{.size = static_cast<int64_t>(st.st_size),
                  .mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// When a mapping is attached it is the only source, so entries updated earlier in this run are not
// seen here.
std::optional<CacheHit> StatCache::Lookup(std::string_view path, const FileStat& now) const {
  if (bin_) {
    auto e = bin_->LookupFile(path);
    if (!e || e->Size != now.size || !SameTime(e->ModTime, now.mtime_ns)) return std::nullopt;
    return CacheHit{std::move(e->Digest), std::move(e->Lang)};
  }
  // A shared lock lets lookups run together; Update, Retain and UpdateDir take the lock
  // exclusively.
  std::shared_lock lock(mu_);
  auto it = entries_.find(std::string(path));
  if (it == entries_.end() || it->second.Size != now.size || !SameTime(it->second.ModTime, now.mtime_ns)) {
    return std::nullopt;
  }
  return CacheHit{it->second.Digest, it->second.Lang};
}

std::optional<CacheHit> StatCache::LookupByPath(std::string_view path) const {
  // A path missing from the mapping falls through to this run's maps.
  if (bin_) {
    if (auto e = bin_->LookupFile(path)) return CacheHit{std::move(e->Digest), std::move(e->Lang)};
  }
  std::shared_lock lock(mu_);
  auto it = entries_.find(std::string(path));
  if (it == entries_.end()) return std::nullopt;
  return CacheHit{it->second.Digest, it->second.Lang};
}

void StatCache::Update(std::string_view path, const FileStat& info, std::string digest, std::string lang) {
  StatEntry e{.ModTime = info.mtime_ns, .Size = info.size, .Digest = std::move(digest), .Lang = std::move(lang)};
  std::unique_lock lock(mu_);
  // An existing entry is replaced. changed_ is set even when the new values equal the old ones.
  entries_.insert_or_assign(std::string(path), std::move(e));
  changed_ = true;
}

void StatCache::Reserve(size_t more) {
  std::unique_lock lock(mu_);
  entries_.reserve(entries_.size() + more);
}

void StatCache::Prune(const std::unordered_set<std::string>& current) {
  Retain([&](std::string_view p) { return current.contains(std::string(p)); });
}

void StatCache::Retain(const std::function<bool(std::string_view path)>& keep) {
  std::unique_lock lock(mu_);
  // erase_if returns the number removed, so pruning the maps marks a change only when something
  // was dropped.
  if (std::erase_if(entries_, [&](const auto& kv) { return !keep(kv.first); }) > 0) changed_ = true;
  if (bin_) {
    // Resizing keeps flags from earlier calls. Every rejected mapped row sets changed_, even when
    // it was already flagged.
    bin_files_pruned_.resize(bin_->FileCount());
    for (uint32_t i = 0; i < bin_->FileCount(); ++i) {
      if (!keep(bin_->FilePath(i))) {
        bin_files_pruned_[i] = true;
        changed_ = true;
      }
    }
  }
}

bool StatCache::DirUnchanged(std::string_view path, const FileStat& now) const {
  // With a mapping attached, only its directory times are compared, just as Lookup does for files.
  if (bin_) {
    auto t = bin_->LookupDir(path);
    return t && SameTime(*t, now.mtime_ns);
  }
  std::shared_lock lock(mu_);
  auto it = dir_times_.find(std::string(path));
  return it != dir_times_.end() && SameTime(it->second, now.mtime_ns);
}

void StatCache::UpdateDir(std::string_view path, const FileStat& info) {
  if (bin_) {
    // The same time as the mapped file's changes nothing.
    if (auto t = bin_->LookupDir(path); t && *t == info.mtime_ns) {
      std::shared_lock lock(mu_);
      if (!dir_times_.contains(std::string(path))) return;
    }
  }
  std::unique_lock lock(mu_);
  auto [it, added] = dir_times_.try_emplace(std::string(path), info.mtime_ns);
  // changed_ is set only for a new path or a different time; repeating the same time is not a
  // change.
  if (added || it->second != info.mtime_ns) changed_ = true;
  it->second = info.mtime_ns;
}

void StatCache::PruneDirs(const std::unordered_set<std::string>& current) {
  RetainDirs([&](std::string_view p) { return current.contains(std::string(p)); });
}

void StatCache::RetainDirs(const std::function<bool(std::string_view path)>& keep) {
  std::unique_lock lock(mu_);
  if (std::erase_if(dir_times_, [&](const auto& kv) { return !keep(kv.first); }) > 0) changed_ = true;
  if (bin_) {
    bin_dirs_pruned_.resize(bin_->DirCount());
    for (uint32_t i = 0; i < bin_->DirCount(); ++i) {
      if (!keep(bin_->DirPath(i))) {
        bin_dirs_pruned_[i] = true;
        changed_ = true;
      }
    }
  }
}

bool StatCache::Changed() const {
  std::shared_lock lock(mu_);
  // Without a mapping there is no file to keep, so a cache loaded from JSON, or an empty one,
  // always writes on Save.
  return changed_ || !bin_;
}

size_t StatCache::FileCountHint() const {
  std::shared_lock lock(mu_);
  // A path held both in the mapping and in the maps counts twice, hence only an upper bound.
  return entries_.size() + (bin_ ? bin_->FileCount() : 0);
}

size_t StatCache::EntryCount() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

size_t StatCache::DirCount() const {
  std::shared_lock lock(mu_);
  return dir_times_.size();
}

void StatCache::Save(const std::string& data_dir) {
  if (!Changed()) {
    // The mapped file is what would be written.
    std::unique_lock lock(mu_);
    // The mapping is released before the older forms are deleted; statcache.bin itself is left
    // untouched.
    bin_.reset();
    bin_files_pruned_.clear();
    bin_dirs_pruned_.clear();
    lock.unlock();
    ::unlink((data_dir + "/statcache.json").c_str());
    ::unlink((data_dir + "/statcache.gob").c_str());
    return;
  }
  {
    std::unique_lock lock(mu_);
    if (bin_) {
      // Rows never pruned have no flag yet; resizing makes them read false.
      bin_files_pruned_.resize(bin_->FileCount());
      bin_dirs_pruned_.resize(bin_->DirCount());
      // This run's entries win over the mapped ones.
      for (uint32_t i = 0; i < bin_->FileCount(); ++i) {
        if (bin_files_pruned_[i]) continue;
        std::string path(bin_->FilePath(i));
        // A path already in the maps was updated this run, so its mapped row is skipped; for
        // directories, try_emplace below has the same effect.
        if (entries_.contains(path)) continue;
        auto e = bin_->FileAt(i);
        entries_.emplace(std::move(path),
                         StatEntry{.ModTime = e.ModTime, .Size = e.Size, .Digest = std::move(e.Digest), .Lang = std::move(e.Lang)});
      }
      for (uint32_t i = 0; i < bin_->DirCount(); ++i) {
        if (bin_dirs_pruned_[i]) continue;
        dir_times_.try_emplace(std::string(bin_->DirPath(i)), bin_->DirAt(i));
      }
      // The mapping is dropped because its surviving rows now live in the maps, and EncodeBinCache
      // reads only the maps.
      bin_.reset();
      bin_files_pruned_.clear();
      bin_dirs_pruned_.clear();
    }
  }
  // If this throws, the older forms are not deleted. The merged maps still answer lookups, since
  // the mapping is already gone.
  WriteBinCache(data_dir, *this);
  ::unlink((data_dir + "/statcache.json").c_str());
  ::unlink((data_dir + "/statcache.gob").c_str());
}

std::unique_ptr<StatCache> LoadStatCache(const std::string& data_dir) {
  auto cache = std::make_unique<StatCache>();
  if (auto bin = LoadBinCache(data_dir)) {
    // A valid binary file wins outright; statcache.json is not read at all then.
    cache->bin_ = std::move(bin);
    return cache;
  }
  // statcache.gob, a Go serialisation, is not read: such a cache counts as missing.
  LoadJSON(data_dir + "/statcache.json", cache->entries_, cache->dir_times_);
  return cache;
}

std::string EncodeBinCache(const StatCache& cache) {
  // The pointers gathered below point into the maps and stay valid only while this lock is held.
  std::shared_lock lock(cache.mu_);
  // A path's length is stored in 16 bits, so longer paths are left out.
  auto fits = [](const std::string& p) { return p.size() <= 0xffff; };
  std::vector<std::pair<const std::string*, const StatEntry*>> files;
  std::vector<std::pair<const std::string*, int64_t>> dirs;
  files.reserve(cache.entries_.size());
  dirs.reserve(cache.dir_times_.size());
  for (const auto& [p, e] : cache.entries_) {
    if (fits(p)) files.emplace_back(&p, &e);
  }
  for (const auto& [p, t] : cache.dir_times_) {
    if (fits(p)) dirs.emplace_back(&p, t);
  }
  // Both lists are sorted by path bytes; the lower_bound below relies on this order for files.
  auto by_bytes = [](const auto& a, const auto& b) { return *a.first < *b.first; };
  std::sort(files.begin(), files.end(), by_bytes);
  std::sort(dirs.begin(), dirs.end(), by_bytes);

  // String table: file paths in order, then directory paths not already
  // stored as a file's.
  const uint64_t entries_end = kBinHeaderSize + files.size() * kBinFileEntrySize + dirs.size() * kBinDirEntrySize;
  uint64_t table_size = 0;
  std::vector<uint64_t> file_offsets(files.size()), dir_offsets(dirs.size());
  for (size_t i = 0; i < files.size(); ++i) {
    file_offsets[i] = table_size;
    table_size += files[i].first->size();
  }
  std::vector<bool> dir_stored(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string& p = *dirs[i].first;
    // A directory whose path is also a file's reuses that file's bytes. File "x" and directory "x"
    // both point at offset 0, and the table stays 1 byte long.
    auto it = std::lower_bound(files.begin(), files.end(), p, [](const auto& f, const std::string& q) { return *f.first < q; });
    if (it != files.end() && *it->first == p) {
      dir_offsets[i] = file_offsets[static_cast<size_t>(it - files.begin())];
    } else {
      dir_offsets[i] = table_size;
      table_size += p.size();
      dir_stored[i] = true;
    }
  }
  const uint64_t total = entries_end + table_size;
  // Record offsets and the table start are stored as 32 bits, so the whole file must stay below
  // 2^32 bytes.
  if (total >= (uint64_t{1} << 32)) throw Error("writing stat cache: more than 4 GiB of entries");

  // Zero-filled, so digest padding, an unknown language and any unset bytes read as zeros.
  std::string out(total, '\0');
  out.replace(0, 4, "CVOZ");
  // Then the version, the two counts and the string-table start, each as a little-endian uint32.
  PutU32(out, 4, 1);
  PutU32(out, 8, static_cast<uint32_t>(files.size()));
  PutU32(out, 12, static_cast<uint32_t>(dirs.size()));
  PutU32(out, 16, static_cast<uint32_t>(entries_end));
  size_t at = kBinHeaderSize;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& p = *files[i].first;
    const StatEntry& e = *files[i].second;
    // File record layout: table offset at 0, path length at 4, time at 6, size at 14, 32 digest
    // bytes at 22 and the language code at 54.
    PutU32(out, at, static_cast<uint32_t>(file_offsets[i]));
    PutU16(out, at + 4, static_cast<uint16_t>(p.size()));
    PutI64(out, at + 6, e.ModTime);
    PutI64(out, at + 14, e.Size);
    LenientHex(e.Digest, reinterpret_cast<unsigned char*>(out.data() + at + 22));
    out[at + 54] = static_cast<char>(LangCode(e.Lang));
    at += kBinFileEntrySize;
    std::memcpy(out.data() + entries_end + file_offsets[i], p.data(), p.size());
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string& p = *dirs[i].first;
    PutU32(out, at, static_cast<uint32_t>(dir_offsets[i]));
    PutU16(out, at + 4, static_cast<uint16_t>(p.size()));
    PutI64(out, at + 6, dirs[i].second);
    at += kBinDirEntrySize;
    // A shared path was already written with its file record, so only paths of their own are
    // copied.
    if (dir_stored[i]) std::memcpy(out.data() + entries_end + dir_offsets[i], p.data(), p.size());
  }
  return out;
}

void WriteBinCache(const std::string& data_dir, const StatCache& cache) {
  // Mode 0644; the encoding runs before anything is written, so an encoding error leaves the old
  // file in place.
  WriteFileAtomic(data_dir + "/statcache.bin", EncodeBinCache(cache), 0644);
}

}  // namespace zov::engine::cache
