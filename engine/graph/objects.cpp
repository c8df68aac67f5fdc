#include "engine/graph/objects.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/workers.h"
#include "core/cas/cas.h"

namespace zov::engine::graph {

namespace {

Error SysError(std::string_view context, std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{}: {} {}: {}", context, op, path, std::strerror(err)));
}

bool IsHex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// Where a new file is made: a name in the directory open on dir_fd, whose
// path is dir (empty when name is a whole path).
struct Place {
  int dir_fd;
  std::string_view dir;
  const char* name;

  std::string Path() const { return dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name); }
};

// Fills the new file open on fd at place with data, mode 0644, and closes
// it; on failure the file is removed. Synced unless the caller syncs later,
// in which case its write-back is started now so that the later sync finds
// less to do.
void Fill(int fd, const Place& place, std::string_view data, bool sync) {
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlinkat(place.dir_fd, place.name, 0);
    return SysError("writing tmp object", op, place.Path(), err);
  };
  if (::fchmod(fd, 0644) != 0) throw fail("chmod", errno);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Synced before it gets its name: after a power loss the name must never
  // point at a torn file, which every later capture would trust.
  if (sync && ::fsync(fd) != 0) throw fail("fsync", errno);
  if (!sync) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlinkat(place.dir_fd, place.name, 0);
    throw SysError("writing tmp object", "close", place.Path(), err);
  }
}

// Writes data to a new synced temporary file in dir (unique to this
// writer, so concurrent writers of one object never share it); returns its
// path.
std::string WriteTemp(const std::string& dir, const std::string& digest, std::string_view data) {
  std::string path = dir + "/.tmp-" + digest + "-XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw SysError("writing tmp object", "create", path, errno);
  Fill(fd, {AT_FDCWD, {}, path.c_str()}, data, /*sync=*/true);
  return path;
}

}  // namespace

// The temporary directory of worker w: ".tmp-<w>", kept from batch to batch
// and held with a lock while in use, emptied of what a writer that died
// left in it; while another process holds it, a fresh one of this batch's
// own.
ObjectBatch::TmpDir ObjectBatch::ClaimTmpDir(const std::string& dir, unsigned w) {
  TmpDir tmp;
  tmp.path = fmt::format("{}/.tmp-{}", dir, w);
  if (::mkdir(tmp.path.c_str(), 0700) == 0 || errno == EEXIST) {
    tmp.fd = ::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (tmp.fd >= 0 && ::flock(tmp.fd, LOCK_EX | LOCK_NB) == 0) {
    tmp.kept = true;
    if (DIR* d = ::fdopendir(::fcntl(tmp.fd, F_DUPFD_CLOEXEC, 0))) {
      std::vector<std::string> left;
      while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) left.emplace_back(e->d_name);
      }
      ::closedir(d);
      for (const auto& name : left) ::unlinkat(tmp.fd, name.c_str(), 0);
    }
    return tmp;
  }
  if (tmp.fd >= 0) ::close(tmp.fd);
  tmp.fd = -1;
  tmp.path = dir + "/.tmp-XXXXXX";
  if (::mkdtemp(tmp.path.data()) == nullptr) throw SysError("writing tmp object", "create", tmp.path, errno);
  tmp.fd = ::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmp.fd < 0) {
    int err = errno;
    ::rmdir(tmp.path.c_str());
    throw SysError("writing tmp object", "open", tmp.path, err);
  }
  return tmp;
}

std::string WriteObject(DB& db, std::string_view data) {
  std::string digest = core::cas::Blake3HashHex(data);
  const std::string& dir = db.ObjectsDir();
  std::string target = dir + "/" + digest;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return digest;

  try {
    MakeDirs(dir, 0755);
  } catch (const std::exception& e) {
    throw Error("ensuring objects dir", e);
  }
  std::string tmp = WriteTemp(dir, digest, data);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw SysError("atomic rename", "rename", tmp, err);
  }
  db.NoteObjectWritten();
  return digest;
}

std::string ReadObject(DB& db, std::string_view digest) {
  if (!IsHex(digest)) {
    throw Error(fmt::format("reading object: invalid object name {:?}: not a hexadecimal digest", digest));
  }
  return ReadFile(db.ObjectsDir() + "/" + std::string(digest));
}

}  // namespace zov::engine::graph

namespace zov::engine::graph {

ObjectBatch::~ObjectBatch() {
  try {
    Discard();
  } catch (...) {
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::string ObjectBatch::Add(std::string_view data) { return AddAll({data}).front(); }

std::vector<std::string> DigestAll(const std::vector<std::string_view>& data) {
  std::vector<std::string> digests(data.size());
  ParallelFor(data.size(), 32, [&](size_t i) { digests[i] = core::cas::Blake3HashHex(data[i]); });
  return digests;
}

std::vector<std::string> ObjectBatch::AddAll(const std::vector<std::string_view>& data) {
  std::vector<std::string> digests = DigestAll(data);
  AddAll(data, digests);
  return digests;
}

void ObjectBatch::AddAll(const std::vector<std::string_view>& data, const std::vector<std::string>& digests) {
  // Each digest not met before is written once, by its first holder.
  std::vector<size_t> first;
  for (size_t i = 0; i < data.size(); ++i) {
    if (digests_.insert(digests[i]).second) first.push_back(i);
  }
  if (first.empty()) return;
  const std::string& dir = db_.ObjectsDir();
  if (dir_fd_ < 0) {
    try {
      MakeDirs(dir, 0755);
    } catch (const std::exception& e) {
      throw Error("ensuring objects dir", e);
    }
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) throw SysError("ensuring objects dir", "open", dir, errno);
  }
  if (tmp_dirs_.empty()) tmp_dirs_.resize(WorkerCount());
  // Each worker fills a temporary directory of its own: files made in one
  // directory are made one at a time, in several they are made side by side.
  // Names are resolved from open directories, not walked from the root.
  std::vector<Pending> written(first.size());
  std::atomic<size_t> next{0};
  const unsigned workers = static_cast<unsigned>(std::min<size_t>(tmp_dirs_.size(), std::max<size_t>(first.size() / 32, 1)));
  std::exception_ptr failure;
  try {
    RunWorkers(workers, [&](unsigned w) {
      for (size_t k; (k = next.fetch_add(1)) < first.size();) {
        const std::string& digest = digests[first[k]];
        struct stat st {};
        if (::fstatat(dir_fd_, digest.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        TmpDir& tmp = tmp_dirs_[w];
        if (tmp.fd < 0) tmp = ClaimTmpDir(dir, w);
        int fd = ::openat(tmp.fd, digest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && tmp.kept) {
          // Left by a writer that died: the directory is ours now.
          ::unlinkat(tmp.fd, digest.c_str(), 0);
          fd = ::openat(tmp.fd, digest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd < 0) throw SysError("writing tmp object", "create", tmp.path + "/" + digest, errno);
        Fill(fd, {tmp.fd, tmp.path, digest.c_str()}, data[first[k]], /*sync=*/false);
        written[k].digest = digest;
        written[k].dir = w;
      }
    });
  } catch (...) {
    failure = std::current_exception();
  }
  // What was written is pending either way: Finish publishes it, or the
  // destructor removes it.
  for (auto& w : written) {
    if (!w.digest.empty()) pending_.push_back(std::move(w));
  }
  if (failure) std::rethrow_exception(failure);
}

void ObjectBatch::Sync() {
  // Every temporary is synced before it gets its name: no name may point at
  // a torn file after a power loss. A few are synced one by one; for more,
  // one flush of the file system stands for them all, though it also
  // writes whatever else is pending on that file system.
  if (pending_.size() <= kSyncEach) {
    for (const Pending& p : pending_) {
      const TmpDir& tmp = tmp_dirs_[p.dir];
      int fd = ::openat(tmp.fd, p.digest.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw SysError("syncing objects", "open", tmp.path + "/" + p.digest, errno);
      int rc = ::fsync(fd);
      int err = errno;
      ::close(fd);
      if (rc != 0) throw SysError("syncing objects", "fsync", tmp.path + "/" + p.digest, err);
    }
  } else if (::syncfs(dir_fd_) != 0) {
    throw SysError("syncing objects", "syncfs", db_.ObjectsDir(), errno);
  }
}

void ObjectBatch::Finish(const std::function<void()>& on_named) {
  if (!pending_.empty()) {
    Sync();
    // A hard link gives each its name at once, as a rename would, and
    // costs less here; a name that another writer gave meanwhile holds the
    // same bytes. One thread: the object directory takes one new name at a
    // time, and more threads only wait for it. What a failure leaves is for
    // the destructor.
    db_.NoteObjectWritten();
    for (const Pending& p : pending_) {
      const TmpDir& tmp = tmp_dirs_[p.dir];
      if (::linkat(tmp.fd, p.digest.c_str(), dir_fd_, p.digest.c_str(), 0) != 0 && errno != EEXIST) {
        throw SysError("atomic rename", "link", tmp.path + "/" + p.digest, errno);
      }
    }
  }
  if (on_named) on_named();
  Discard();
}

void ObjectBatch::Discard() {
  // Each directory emptied by a worker of its own. A kept one stays for
  // the next batch: removing a directory that held thousands of names
  // costs more than emptying it.
  ParallelFor(tmp_dirs_.size(), 1, [&](size_t d) {
    TmpDir& tmp = tmp_dirs_[d];
    if (tmp.fd < 0) return;
    for (const auto& p : pending_) {
      if (p.dir == d) ::unlinkat(tmp.fd, p.digest.c_str(), 0);
    }
    if (!tmp.kept) ::rmdir(tmp.path.c_str());
    ::close(tmp.fd);
  });
  pending_.clear();
  tmp_dirs_.clear();
  digests_.clear();
}

}  // namespace zov::engine::graph
