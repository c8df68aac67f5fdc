#include "engine/graph/objects.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <cstring>
#include <fcntl.h>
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

// Fills the new file open on fd at path with data, mode 0644, synced
// unless the caller syncs later, and closes it; on failure the file is
// removed.
void Fill(int fd, const std::string& path, std::string_view data, bool sync) {
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return SysError("writing tmp object", op, path, err);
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
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw SysError("writing tmp object", "close", path, err);
  }
}

// Writes data to a new synced temporary file in dir (unique to this
// writer, so concurrent writers of one object never share it); returns its
// path.
std::string WriteTemp(const std::string& dir, const std::string& digest, std::string_view data) {
  std::string path = dir + "/.tmp-" + digest + "-XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw SysError("writing tmp object", "create", path, errno);
  Fill(fd, path, data, /*sync=*/true);
  return path;
}

// Writes data to the new file path, not synced; returns path.
std::string WriteNew(std::string path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw SysError("writing tmp object", "create", path, errno);
  Fill(fd, path, data, /*sync=*/false);
  return path;
}

}  // namespace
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
  if (tmp_dirs_.empty()) {
    try {
      MakeDirs(dir, 0755);
    } catch (const std::exception& e) {
      throw Error("ensuring objects dir", e);
    }
    tmp_dirs_.resize(WorkerCount());
  }
  // Each worker fills a temporary directory of its own: files made in one
  // directory are made one at a time, in several they are made side by side.
  std::vector<Pending> written(first.size());
  std::atomic<size_t> next{0};
  const unsigned workers = static_cast<unsigned>(std::min<size_t>(tmp_dirs_.size(), std::max<size_t>(first.size() / 32, 1)));
  std::exception_ptr failure;
  try {
    RunWorkers(workers, [&](unsigned w) {
      for (size_t k; (k = next.fetch_add(1)) < first.size();) {
        const std::string& digest = digests[first[k]];
        std::string target = dir + "/" + digest;
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        std::string& tmp_dir = tmp_dirs_[w];
        if (tmp_dir.empty()) {
          std::string path = dir + "/.tmp-XXXXXX";
          if (::mkdtemp(path.data()) == nullptr) throw SysError("writing tmp object", "create", path, errno);
          tmp_dir = std::move(path);
        }
        written[k].tmp = WriteNew(tmp_dir + "/" + digest, data[first[k]]);
        written[k].target = std::move(target);
        written[k].dir = w;
      }
    });
  } catch (...) {
    failure = std::current_exception();
  }
  // What was written is pending either way: Finish publishes it, or the
  // destructor removes it.
  for (auto& w : written) {
    if (!w.tmp.empty()) pending_.push_back(std::move(w));
  }
  if (failure) std::rethrow_exception(failure);
}

void ObjectBatch::Finish() {
  Publish();
  Discard();
}

void ObjectBatch::Publish() {
  if (published_ == pending_.size()) return;
  // Every temporary is synced before it gets its name: no name may point at
  // a torn file after a power loss. A few are synced one by one; for more,
  // one flush of the file system stands for them all, though it also
  // writes whatever else is pending on that file system.
  constexpr size_t kSyncEach = 8;
  if (pending_.size() - published_ <= kSyncEach) {
    for (size_t i = published_; i < pending_.size(); ++i) {
      const std::string& tmp = pending_[i].tmp;
      int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw SysError("syncing objects", "open", tmp, errno);
      int rc = ::fsync(fd);
      int err = errno;
      ::close(fd);
      if (rc != 0) throw SysError("syncing objects", "fsync", tmp, err);
    }
  } else {
    int fd = ::open(db_.ObjectsDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SysError("syncing objects", "open", db_.ObjectsDir(), errno);
    int rc = ::syncfs(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) throw SysError("syncing objects", "syncfs", db_.ObjectsDir(), err);
  }
  // A hard link gives each its name at once, as a rename would; a name that
  // another writer gave meanwhile holds the same bytes. One thread: the
  // object directory takes one new name at a time, and more threads only
  // wait for it. What a failure leaves is for the destructor.
  db_.NoteObjectWritten();
  for (; published_ < pending_.size(); ++published_) {
    const Pending& p = pending_[published_];
    if (::link(p.tmp.c_str(), p.target.c_str()) != 0 && errno != EEXIST) {
      throw SysError("atomic rename", "link", p.tmp, errno);
    }
  }
}

void ObjectBatch::Discard() {
  // Each directory emptied by a worker of its own.
  ParallelFor(tmp_dirs_.size(), 1, [&](size_t d) {
    if (tmp_dirs_[d].empty()) return;
    for (const auto& p : pending_) {
      if (p.dir == d) ::unlink(p.tmp.c_str());
    }
    ::rmdir(tmp_dirs_[d].c_str());
  });
  pending_.clear();
  published_ = 0;
  tmp_dirs_.clear();
  digests_.clear();
}

}  // namespace zov::engine::graph
