#include "engine/dirio/dirio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/syscall.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/base/prefault.h"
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
  std::string rel_path;
  std::string lang;
  cache::FileStat info;  // of the entry itself, links not followed
  bool have_info = false;  // else StatEntries asks for it, from the root
  // Set once the information is there, on the worker that found it.
  std::string abs_path;
  std::string cached_digest;  // when a cache vouches for the file
};

// Fills in a file's path on disk and what the caches say of it.
using Vouch = std::function<void(FileEntry&)>;

// A directory's files are looked up by name while it is listed, unless it
// holds more entries than this: those are looked up from the root later,
// on all the workers.
constexpr size_t kStatWhileListing = 4096;

// Opens a directory below the root without following a link in any
// component, as a descent from directory to directory would.
int OpenBelow(int root_fd, const std::string& rel) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  // Kernels without openat2: one step at a time.
  UniqueFd at(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  for (size_t start = 0; at.get() >= 0 && start <= rel.size();) {
    size_t slash = rel.find('/', start);
    std::string name = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    at = UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return at.Release();
}

// The tree is listed one directory per task on the workers; the tasks keep
// their entries in name order, so that the walk order comes out as a
// depth-first walk would give it.
struct DirTask {
  std::string rel;  // "." for the root
  bool listed = false;
  std::vector<FileEntry> files;
  // In name order: a file (index into files) or a subdirectory (-1 - task).
  std::vector<int64_t> items;
};

class ParallelWalk {
 public:
  ParallelWalk(const ignore::Matcher& rules, cache::StatCache* cache, int root_fd, const Vouch& vouch)
      : rules_(rules), cache_(cache), root_fd_(root_fd), vouch_(vouch) {
    tasks_.emplace_back().rel = ".";
    queue_.push_back(0);
  }

  void Run(unsigned workers) {
    RunWorkers(workers, [this](unsigned) { Work(); });
  }

  // The files in walk order, and the directories listed (root left out).
  void Collect(std::vector<FileEntry>& files, std::vector<std::string>* dirs) { Flatten(0, files, dirs); }

 private:
  void Work() {
    for (;;) {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
      if (queue_.empty()) return;
      size_t k = queue_.back();
      queue_.pop_back();
      ++busy_;
      DirTask& task = tasks_[k];
      lock.unlock();
      std::vector<std::pair<size_t, std::string>> children;  // item position, path
      List(task, k == 0, children);
      lock.lock();
      for (auto& [at, rel] : children) {
        size_t child = tasks_.size();
        tasks_.emplace_back().rel = std::move(rel);
        task.items[at] = -1 - static_cast<int64_t>(child);
        queue_.push_back(child);
      }
      --busy_;
      lock.unlock();
      ready_.notify_all();
    }
  }

  // Lists a directory; an unreadable one yields nothing.
  void List(DirTask& task, bool is_root, std::vector<std::pair<size_t, std::string>>& children) {
    UniqueFd fd(is_root ? ::fcntl(root_fd_, F_DUPFD_CLOEXEC, 0) : OpenBelow(root_fd_, task.rel));
    if (fd.get() < 0) return;
    struct Dirent {
      std::string name;
      unsigned char type;
    };
    std::vector<Dirent> entries;
    {
      int dup_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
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
    task.listed = true;
    if (!is_root && cache_) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0) cache_->UpdateDir(task.rel, cache::StatOf(st));
    }

    const bool stat_here = entries.size() <= kStatWhileListing;
    std::string rel;
    for (const auto& e : entries) {
      rel.assign(is_root ? std::string_view() : std::string_view(task.rel));
      if (!is_root) rel += '/';
      rel += e.name;
      unsigned char type = e.type;
      struct stat st {};
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (rules_.Match(rel, true)) continue;
        children.emplace_back(task.items.size(), rel);
        task.items.push_back(0);
        continue;
      }
      if (type == DT_LNK) continue;  // links are never followed
      if (rules_.Match(rel, false)) continue;
      if (!have_stat && stat_here) {
        if (::fstatat(fd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        have_stat = true;
      }
      if (have_stat && !S_ISREG(st.st_mode)) continue;  // pipes, sockets and devices would block or mean nothing
      task.items.push_back(static_cast<int64_t>(task.files.size()));
      FileEntry& f = task.files.emplace_back();
      f.rel_path = rel;
      f.lang = DetectLang(e.name);
      if (have_stat) {
        f.info = cache::StatOf(st);
        f.have_info = true;
        vouch_(f);
      }
    }
  }

  void Flatten(size_t k, std::vector<FileEntry>& files, std::vector<std::string>* dirs) {
    DirTask& task = tasks_[k];
    if (k != 0 && task.listed && dirs) dirs->push_back(task.rel);
    for (int64_t item : task.items) {
      if (item >= 0)
        files.push_back(std::move(task.files[static_cast<size_t>(item)]));
      else
        Flatten(static_cast<size_t>(-1 - item), files, dirs);
    }
  }

  const ignore::Matcher& rules_;
  cache::StatCache* cache_;
  const int root_fd_;
  const Vouch& vouch_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<DirTask> tasks_;  // stable addresses while it grows
  std::vector<size_t> queue_;
  int busy_ = 0;
};

// The file information of every entry the walk listed without it; entries
// that vanished or are no regular files are left out, in walk order.
void StatEntries(std::vector<FileEntry>& entries, int root_fd, const Vouch& vouch) {
  if (std::all_of(entries.begin(), entries.end(), [](const FileEntry& e) { return e.have_info; })) return;
  std::vector<char> keep(entries.size(), 1);
  ParallelFor(entries.size(), 256, [&](size_t i) {
    FileEntry& e = entries[i];
    if (e.have_info) return;
    struct stat st {};
    if (::fstatat(root_fd, e.rel_path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      keep[i] = 0;  // vanished, or pipes, sockets and devices, which would block or mean nothing
      return;
    }
    e.info = cache::StatOf(st);
    e.have_info = true;
    vouch(e);
  });
  size_t at = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!keep[i]) continue;
    if (at != i) entries[at] = std::move(entries[i]);
    ++at;
  }
  entries.resize(at);
}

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

// A file that had to be read: its digest, and its state when a cache may
// keep that digest.
struct ReadState {
  std::string digest;
  std::optional<cache::FileStat> cacheable;
};

}  // namespace

FileInfo DirectorySource::GetFile(std::string_view path) const {
  const FileInfo* f = Find(path);
  if (!f) throw Error(fmt::format("file not found: {}", path));
  return *f;
}

const FileInfo* DirectorySource::Find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = std::hash<std::string_view>{}(path) & mask;; at = (at + 1) & mask) {
    uint32_t slot = slots_[at];
    if (slot == 0) return nullptr;
    if (files_[slot - 1].Path == path) return &files_[slot - 1];
  }
}

unsigned ReadWorkers() { return WorkerCount(); }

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
  const std::string prefix = root == "/" ? root : root + "/";
  std::optional<ignore::Matcher> rules;
  try {
    rules = ignore::Matcher::LoadFromDir(root);
  } catch (const std::exception& e) {
    throw Error("loading ignore patterns", e);
  }

  cache::StatCache* stat_cache = options.stat_cache;
  const DigestLookup* digests = stat_cache ? nullptr : options.digests;
  // The caches know about how many files there are: the list is made that
  // big (with room to spare) at once instead of growing by copies.
  const size_t expected = stat_cache ? stat_cache->FileCountHint() : digests ? digests->Size() : 0;
  std::vector<FileEntry> entries;
  entries.reserve(std::max<size_t>(expected + expected / 8, 1024));
  PrefaultForWrite(entries.data(), expected * sizeof(FileEntry));
  // Each file's record is made on the worker that found it.
  const Vouch vouch = [&](FileEntry& e) {
    e.abs_path.reserve(prefix.size() + e.rel_path.size());
    e.abs_path.assign(prefix);
    e.abs_path += e.rel_path;
    if (stat_cache) {
      if (auto hit = stat_cache->Lookup(e.rel_path, e.info)) {
        e.cached_digest = std::move(hit->digest);
        if (!hit->lang.empty()) e.lang = std::move(hit->lang);
      }
    } else if (digests) {
      if (std::string_view d = digests->Find(e.rel_path, e.info); !d.empty()) e.cached_digest.assign(d);
    }
  };
  std::vector<std::string> dirs;
  {
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() >= 0) {
      ParallelWalk walk(*rules, stat_cache, root_fd.get(), vouch);
      // A tree too small for the caches to know is walked on every worker:
      // threads are cheap beside reading it.
      walk.Run(expected == 0 ? ReadWorkers()
                             : std::clamp<unsigned>(static_cast<unsigned>(expected / 256), 1, ReadWorkers()));
      walk.Collect(entries, stat_cache ? &dirs : nullptr);
      StatEntries(entries, root_fd.get(), vouch);
    }
  }
  if (options.on_walked) options.on_walked(entries.size());

  // Records the caches vouched for are complete; the others are read on
  // the workers.
  const size_t n = entries.size();
  std::vector<FileInfo>& files = src->files_;
  files.reserve(n);
  PrefaultForWrite(files.data(), n * sizeof(FileInfo));
  files.resize(n);
  std::vector<uint32_t> unread;
  for (size_t i = 0; i < n; ++i) {
    FileEntry& e = entries[i];
    FileInfo& f = files[i];
    f.Path = std::move(e.rel_path);
    f.Lang = std::move(e.lang);
    f.AbsPath = std::move(e.abs_path);
    f.CachedDigest = std::move(e.cached_digest);
    if (f.CachedDigest.empty()) unread.push_back(static_cast<uint32_t>(i));
  }
  std::vector<FileEntry>().swap(entries);

  std::vector<ReadState> read(unread.size());
  std::vector<std::optional<Error>> errors(unread.size());
  const bool keep_digests = stat_cache != nullptr || static_cast<bool>(options.on_stable_read);
  if (stat_cache) stat_cache->Reserve(unread.size());
  ParallelFor(unread.size(), 1, [&](size_t k) {
    FileInfo& f = files[unread[k]];
    cache::FileStat before, after;
    try {
      f.Content = ReadRegularFile(f.AbsPath, before, after);
    } catch (const std::exception& ex) {
      errors[k] = Error(fmt::format("reading file {}", f.AbsPath), ex);
      return;
    }
    read[k].digest = core::cas::Blake3HashHex(*f.Content);
    // Only a file that held still while it was read, and was last written
    // safely before the walk began, may be vouched for next time.
    bool stable = before.size == after.size && before.mtime_ns == after.mtime_ns;
    if (keep_digests && stable && after.mtime_ns < walk_start_ns - kRacyWindowNs) {
      read[k].cacheable = after;
      if (stat_cache) stat_cache->Update(f.Path, after, read[k].digest, f.Lang);
    }
  });
  for (auto& e : errors) {
    if (e) throw *e;
  }
  for (size_t k = 0; options.on_stable_read && k < unread.size(); ++k) {
    if (read[k].cacheable) options.on_stable_read(files[unread[k]], *read[k].cacheable, read[k].digest);
  }

  size_t slots = 2;
  while (slots < 2 * n) slots *= 2;
  src->slots_.assign(slots, 0);
  for (size_t i = 0; i < n; ++i) {
    size_t at = std::hash<std::string_view>{}(files[i].Path) & (slots - 1);
    while (src->slots_[at] != 0) at = (at + 1) & (slots - 1);
    src->slots_[at] = static_cast<uint32_t>(i + 1);
  }

  // The identifier hashes records in path order, whatever the walk order.
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  // The walk's order mostly is path order already.
  auto by_path = [&](uint32_t a, uint32_t b) { return files[a].Path < files[b].Path; };
  if (!std::is_sorted(order.begin(), order.end(), by_path)) std::sort(order.begin(), order.end(), by_path);
  std::vector<uint32_t> read_slot(unread.empty() ? 0 : n, UINT32_MAX);
  for (size_t k = 0; k < unread.size(); ++k) read_slot[unread[k]] = static_cast<uint32_t>(k);
  // Hashed in blocks: four small updates a file cost more than the hashing.
  core::cas::Blake3Hasher h;
  std::string block;
  block.reserve(1 << 16);
  for (uint32_t i : order) {
    const FileInfo& f = files[i];
    block += f.Path;
    block += '\0';
    block += f.Content ? std::string_view(read[read_slot[i]].digest) : std::string_view(f.CachedDigest);
    block += '\0';
    if (block.size() >= (1 << 16) - 4096) {
      h.Update(block);
      block.clear();
    }
  }
  h.Update(block);
  src->identifier_ = core::cas::BytesToHex(h.Finalize());

  if (stat_cache) {
    const DirectorySource& done = *src;
    stat_cache->Retain([&](std::string_view p) { return done.Find(p) != nullptr; });
    std::sort(dirs.begin(), dirs.end());
    stat_cache->RetainDirs([&](std::string_view p) { return std::binary_search(dirs.begin(), dirs.end(), p); });
  }
  return src;
}

}  // namespace zov::engine::dirio
