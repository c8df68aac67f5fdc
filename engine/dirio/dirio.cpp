#include "engine/dirio/dirio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/cas/cas.h"
#include "engine/ignore/ignore.h"

namespace zov::engine::dirio {

namespace {

// A file modified this close to the walk's start may be rewritten again
// within the same timestamp tick (coarse kernel clocks, file systems with
// one- or two-second times); such entries are not cached, so the next
// capture reads them again.
constexpr int64_t kRacyWindowNs = 3'000'000'000;

int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A file found by the walk, not yet read.
struct FileEntry {
  std::string abs_path;
  std::string rel_path;
  std::string lang;
  cache::FileStat info;  // of the entry itself, links not followed
  bool have_info = false;  // else StatEntries asks for it
};

struct Walker {
  const ignore::Matcher& rules;
  cache::StatCache* cache;
  std::vector<FileEntry>& out;
  std::unordered_set<std::string>& dirs;

  // Lists a directory; an unreadable one yields nothing.
  void Walk(int dir_fd, const std::string& abs_dir, const std::string& rel_dir, bool is_root) {
    struct Dirent {
      std::string name;
      unsigned char type;
    };
    std::vector<Dirent> entries;
    {
      int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
      if (dup_fd < 0) return;
      DIR* d = ::fdopendir(dup_fd);
      if (!d) {
        ::close(dup_fd);
        return;
      }
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), e->d_type});
      }
      ::closedir(d);
    }
    std::sort(entries.begin(), entries.end(), [](const Dirent& a, const Dirent& b) { return a.name < b.name; });

    if (!is_root) {
      dirs.insert(rel_dir);
      struct stat st {};
      if (cache && ::fstat(dir_fd, &st) == 0) cache->UpdateDir(rel_dir, cache::StatOf(st));
    }

    for (const auto& e : entries) {
      std::string rel = is_root ? e.name : rel_dir + "/" + e.name;
      std::string abs = abs_dir + "/" + e.name;
      unsigned char type = e.type;
      struct stat st {};
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dir_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (rules.Match(rel, true)) continue;
        UniqueFd child(::openat(dir_fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0) continue;
        Walk(child.get(), abs, rel, false);
        continue;
      }
      if (type == DT_LNK) continue;  // links are never followed
      if (rules.Match(rel, false)) continue;
      if (!have_stat) {
        // Asked for on several threads once the tree is listed.
        out.push_back({std::move(abs), std::move(rel), DetectLang(e.name), {}, false});
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;  // pipes, sockets and devices would block or mean nothing
      out.push_back({std::move(abs), std::move(rel), DetectLang(e.name), cache::StatOf(st), true});
    }
  }
};

// Runs f(i) for i in [0, n) on the worker pool, with a worker for every
// per_worker items at most.
template <typename F>
void ParallelFor(size_t n, size_t per_worker, F&& f) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) f(i);
  };
  unsigned workers = std::min<unsigned>(ReadWorkers(), static_cast<unsigned>(std::max<size_t>(n / per_worker, 1)));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

// The file information of every entry the walk listed without it; entries
// that vanished or are no regular files are left out, in walk order.
void StatEntries(std::vector<FileEntry>& entries) {
  std::vector<char> keep(entries.size(), 1);
  ParallelFor(entries.size(), 256, [&](size_t i) {
    FileEntry& e = entries[i];
    if (e.have_info) return;
    struct stat st {};
    if (::fstatat(AT_FDCWD, e.abs_path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      keep[i] = 0;  // vanished, or pipes, sockets and devices, which would block or mean nothing
      return;
    }
    e.info = cache::StatOf(st);
    e.have_info = true;
  });
  size_t at = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!keep[i]) continue;
    if (at != i) entries[at] = std::move(entries[i]);
    ++at;
  }
  entries.resize(at);
}

struct ReadResult {
  FileInfo info;
  std::string digest;
  std::optional<Error> error;
};

// Reads one file without following a link or blocking on a special file.
// Returns the bytes and the file's state before and after the read.
std::string ReadRegularFile(const std::string& abs, cache::FileStat& before, cache::FileStat& after) {
  UniqueFd fd(::open(abs.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) throw Error(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
  before = cache::StatOf(st);
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t have = 0;
  char extra[4096];  // a file that grew since fstat
  for (;;) {
    bool into_data = have < data.size();
    ssize_t n = into_data ? ::read(fd.get(), data.data() + have, data.size() - have)
                          : ::read(fd.get(), extra, sizeof(extra));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::strerror(errno));
    }
    if (n == 0) break;
    if (!into_data) data.append(extra, static_cast<size_t>(n));
    have += static_cast<size_t>(n);
  }
  data.resize(have);
  if (::fstat(fd.get(), &st) != 0) throw Error(std::strerror(errno));
  after = cache::StatOf(st);
  return data;
}

void ReadOne(const FileEntry& e, cache::StatCache* cache, int64_t walk_start_ns, ReadResult& r) {
  r.info.Path = e.rel_path;
  r.info.AbsPath = e.abs_path;
  if (cache) {
    if (auto hit = cache->Lookup(e.rel_path, e.info)) {
      r.info.CachedDigest = hit->digest;
      r.info.Lang = hit->lang.empty() ? e.lang : hit->lang;
      r.digest = std::move(hit->digest);
      return;
    }
  }
  cache::FileStat before, after;
  try {
    r.info.Content = ReadRegularFile(e.abs_path, before, after);
  } catch (const std::exception& ex) {
    r.error = Error(fmt::format("reading file {}", e.abs_path), ex);
    return;
  }
  r.info.Lang = e.lang;
  r.digest = core::cas::Blake3HashHex(*r.info.Content);
  // Only a file that held still while it was read, and was last written
  // safely before the walk began, may be vouched for next time.
  bool stable = before.size == after.size && before.mtime_ns == after.mtime_ns;
  if (cache && stable && after.mtime_ns < walk_start_ns - kRacyWindowNs) {
    cache->Update(e.rel_path, after, r.digest, e.lang);
  }
}

}  // namespace

FileInfo DirectorySource::GetFile(std::string_view path) const {
  auto it = by_path_.find(path);
  if (it == by_path_.end()) throw Error(fmt::format("file not found: {}", path));
  return files_[it->second];
}

unsigned ReadWorkers() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 16u);
}

std::unique_ptr<DirectorySource> OpenDirectory(std::string_view path, const OpenOptions& options) {
  const int64_t walk_start_ns = NowNs();
  std::string root;
  try {
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path)).lexically_normal();
    root = p.string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  } catch (const std::exception& e) {
    throw Error("getting absolute path", e);
  }
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    throw Error(fmt::format("stat directory: stat {}: {}", root, std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) throw Error(fmt::format("{} is not a directory", root));

  std::unique_ptr<DirectorySource> src(new DirectorySource());
  src->root_path_ = root;
  std::optional<ignore::Matcher> rules;
  try {
    rules = ignore::Matcher::LoadFromDir(root);
  } catch (const std::exception& e) {
    throw Error("loading ignore patterns", e);
  }

  std::vector<FileEntry> entries;
  std::unordered_set<std::string> dirs;
  {
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() >= 0) {
      Walker w{*rules, options.stat_cache, entries, dirs};
      w.Walk(root_fd.get(), root == "/" ? "" : root, ".", true);
    }
  }
  StatEntries(entries);
  if (options.on_walked) options.on_walked(entries.size());

  std::vector<ReadResult> results(entries.size());
  ParallelFor(entries.size(), 1, [&](size_t i) { ReadOne(entries[i], options.stat_cache, walk_start_ns, results[i]); });
  for (auto& r : results) {
    if (r.error) throw *r.error;
  }

  // The identifier hashes records in path order, whatever the walk order.
  std::vector<size_t> order(results.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return results[a].info.Path < results[b].info.Path; });
  core::cas::Blake3Hasher h;
  for (size_t i : order) {
    h.Update(results[i].info.Path);
    h.Update(std::string_view("\0", 1));
    h.Update(results[i].digest);
    h.Update(std::string_view("\0", 1));
  }
  src->identifier_ = core::cas::BytesToHex(h.Finalize());

  src->files_.reserve(results.size());
  for (auto& r : results) src->files_.push_back(std::move(r.info));
  src->by_path_.reserve(src->files_.size());
  for (size_t i = 0; i < src->files_.size(); ++i) src->by_path_.emplace(src->files_[i].Path, i);

  if (options.stat_cache) {
    std::unordered_set<std::string> current;
    current.reserve(src->files_.size());
    for (const auto& f : src->files_) current.insert(f.Path);
    options.stat_cache->Prune(current);
    options.stat_cache->PruneDirs(dirs);
  }
  return src;
}

}  // namespace zov::engine::dirio
