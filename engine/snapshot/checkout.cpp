// Checkout: a snapshot's files written into a directory from the object
// store. Snapshots may come from other machines, so their paths are not
// trusted: every directory below the target is opened relative to its
// parent without following links, and files arrive by rename from a temp
// file that was created fresh.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/base/file.h"
#include "core/base/hex.h"
#include "core/base/lexpath.h"
#include "core/base/uuid.h"
#include "core/cas/cas.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/purge.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {

namespace {

// Formats a failed system call as "op path: reason", for example "open /t/a.go: No such file or
// directory", so errors name the shown path rather than a bare errno.
Error SysError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// Splits on every slash and keeps empty pieces: "x/y/b.go" gives {"x", "y", "b.go"}, a name
// without a slash gives one piece, and a trailing slash adds an empty last piece. Checkout only
// passes the cleaned output of SafeRelative, so the last piece is the file name and the others are
// its directories.
std::vector<std::string> Split(std::string_view rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    out.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The relative path of a snapshot entry under the target, cleaned, or an
// error naming it when it is absolute or climbs out.
std::string SafeRelative(const std::string& target_dir, const std::string& path) {
  // Checked first because the later system calls take c_str(), which would silently cut the name
  // at the NUL.
  if (path.find('\0') != std::string::npos) throw Error(fmt::format("refusing to write {:?}: NUL in path", path));
  if (lexpath::IsAbs(path)) throw Error(fmt::format("refusing to write {}: path is absolute", path));
  std::string base = lexpath::Clean(target_dir);
  std::string joined = lexpath::Join(base, path);
  // The entry is joined to the cleaned base and made relative again, so "a/../../x" comes back as
  // "../x" and is refused below.
  auto rel = lexpath::Rel(base, joined);
  if (!rel || *rel == ".." || rel->rfind("../", 0) == 0) {
    throw Error(fmt::format("refusing to write {}: path leaves the target directory", path));
  }
  // An empty entry or "." joins to the base itself and yields ".", which has no file name to
  // write.
  if (*rel == ".") throw Error(fmt::format("refusing to write {}: path names the target directory", path));
  return *rel;
}

// Opens each directory of dirs below root_fd, never following a link.
// A missing one is created with create, else the result is invalid.
UniqueFd OpenParent(int root_fd, const std::string& target_dir, const std::vector<std::string>& dirs, bool create) {
  // Works on a duplicate so each step can replace cur with the next directory without closing the
  // caller's root. With no dirs, the duplicate of root is the parent.
  UniqueFd cur(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  std::string shown = target_dir;
  for (const auto& name : dirs) {
    shown += "/" + name;
    int fd = ::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // With create false, a missing directory means the file cannot exist yet, so the caller can
    // check contents before making any directory.
    if (fd < 0 && errno == ENOENT) {
      if (!create) return UniqueFd();
      // EEXIST is accepted when the directory appears between the failed open and mkdirat; it is
      // then reopened with the same flags.
      if (::mkdirat(cur.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        throw Error(fmt::format("creating directory {}", shown), SysError("mkdir", shown, errno));
      }
      fd = ::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      // O_NOFOLLOW makes a planted link to a directory fail with ELOOP; it is reported as ENOTDIR
      // because the entry is not a usable directory.
      int err = errno == ELOOP ? ENOTDIR : errno;  // a link where a directory belongs
      throw Error(fmt::format("creating directory {}", shown), SysError("open", shown, err));
    }
    cur.Reset(fd);
  }
  return cur;
}

// Whether the regular file name in dir_fd holds bytes of that digest.
bool Matches(int dir_fd, const std::string& name, std::string_view digest) {
  // O_NONBLOCK keeps a FIFO at this name from blocking the open; the fstat on the opened
  // descriptor then rejects anything that is not a regular file.
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  core::cas::Blake3Hasher h;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    // Any read failure counts as a mismatch, so the file is rewritten rather than wrongly skipped.
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    h.Update(std::string_view(buf, static_cast<size_t>(n)));
  }
  return BytesToHex(h.Finalize()) == digest;
}

// Loops until all bytes are written, because write may accept only part of the buffer, and retries
// when EINTR interrupts it.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Writes data to a new temp file beside name and renames it over name.
void WriteInto(int dir_fd, const std::string& name, const std::string& rel, std::string_view data) {
  std::string tmp;
  UniqueFd fd;
  // O_CREAT|O_EXCL|O_NOFOLLOW never opens an existing name, even a link to elsewhere. Only EEXIST
  // leads to another random name, up to 16 tries; any other error stops at once.
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    tmp = name + ".tmp-" + BytesToHex(RandomBytes(6));
    fd.Reset(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) throw Error(fmt::format("writing temp file {}", rel), SysError("open", tmp, errno));
  try {
    // Sets 0644 whatever the umask, so a checked-out file gets the same mode every time.
    if (::fchmod(fd.get(), 0644) != 0) throw Error(std::strerror(errno));
    WriteAll(fd.get(), data);
    // Release hands the descriptor to close, so a failing close is reported and the destructor
    // does not close it a second time.
    if (::close(fd.Release()) != 0) throw Error(std::strerror(errno));
  } catch (const std::exception& e) {
    fd.Reset();
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    throw Error(fmt::format("writing temp file {}", rel), e);
  }
  // The rename replaces whatever entry is at name in one step inside the same directory, and on
  // failure the temp file is removed.
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    throw Error(fmt::format("atomic rename {}", rel), SysError("rename", tmp, err));
  }
}

// These directories are not entered by the cleaner, and a target whose own base name matches one
// is not cleaned at all.
bool Skipped(std::string_view dir_name) {
  return dir_name.starts_with('.') || dir_name == "node_modules" || dir_name == "dist" || dir_name == "build";
}

// The extension is compared in lowercase, so "Comp.TSX" counts as a script.
bool IsScript(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx";
}

// keep holds the snapshot's cleaned relative paths; removed counts every entry that was unlinked.
struct Cleaner {
  const std::unordered_set<std::string>& keep;
  int64_t removed = 0;

  void Walk(int dir_fd, const std::string& abs, const std::string& rel) {
    // fdopendir takes ownership and closedir closes it, so a duplicate is used and dir_fd stays
    // open for the lookups below.
    int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) throw SysError("open", abs, errno);
    DIR* d = ::fdopendir(dup);
    if (!d) {
      int err = errno;
      ::close(dup);
      throw SysError("open", abs, err);
    }
    std::vector<std::string> names;
    // errno is reset so that a null from readdir can tell the end of the listing apart from an
    // error.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) throw SysError("readdir", abs, err);
    // All names are read and the stream is closed before anything is removed or entered, and
    // sorting fixes the order of the walk.
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
      std::string child_abs = abs + "/" + name;
      std::string child_rel = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      // Without following links, a link to a directory is never walked, and a link with a script
      // extension, even a dangling one, is itself removed.
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw SysError("lstat", child_abs, errno);
      if (S_ISDIR(st.st_mode)) {
        if (Skipped(name)) continue;
        UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) throw SysError("open", child_abs, errno);
        Walk(child.get(), child_abs, child_rel);
        continue;
      }
      // Hidden files, snapshot paths and non-scripts stay; only stale scripts are unlinked.
      if (name.starts_with('.') || keep.count(child_rel) || !IsScript(name)) continue;
      if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
        throw Error(fmt::format("removing {}", child_rel), SysError("remove", child_abs, errno));
      }
      ++removed;
    }
  }
};

int64_t cleanDirectory(const std::string& target_dir, const std::unordered_set<std::string>& snapshot_paths) {
  if (Skipped(lexpath::Base(target_dir))) return 0;
  // Opening a target that does not exist fails here, so cleaning a missing directory is an error.
  UniqueFd root(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) throw SysError("open", target_dir, errno);
  Cleaner c{snapshot_paths};
  c.Walk(root.get(), target_dir, "");
  return c.removed;
}

}  // namespace

// Loads the snapshot node and its files, writes each file that is missing or differs, and then
// removes stale scripts when clean is set.
CheckoutResult Creator::Checkout(std::string_view snapshot_id, const std::string& target_dir, bool clean) {
  std::optional<Node> snap;
  try {
    snap = graph::GetNode(db_, snapshot_id);
  } catch (const std::exception& e) {
    throw Error("getting snapshot", e);
  }
  if (!snap) throw Error("snapshot not found");
  if (snap->Kind != core::graph::KindSnapshot) throw Error(fmt::format("not a snapshot: {}", snap->Kind));

  std::vector<Node> files;
  try {
    files = GetSnapshotFiles(snapshot_id);
  } catch (const std::exception& e) {
    throw Error("getting snapshot files", e);
  }

  // Paths purged from history are absent from the snapshot, whatever its
  // file list still says.
  std::unordered_set<std::string> purged;
  // Only string entries of an array count; any other value for the key is ignored.
  if (auto it = snap->Payload.find(graph::PurgedPathsKey); it != snap->Payload.end() && it->is_array()) {
    for (const auto& p : *it) {
      if (p.is_string()) purged.insert(p.get<std::string>());
    }
  }

  CheckoutResult result{.TargetDir = target_dir};
  std::unordered_set<std::string> paths;
  UniqueFd root;  // opened at the first file, created when missing
  for (const auto& f : files) {
    auto path_it = f.Payload.find("path");
    // A node without a path is passed over without being counted, while a node without a digest is
    // counted as skipped.
    if (path_it == f.Payload.end() || !path_it->is_string()) continue;
    const std::string path = path_it->get<std::string>();
    if (purged.count(path)) continue;
    // The cleaned path is recorded before the digest check, so a listed file that is not written
    // is still kept by the cleaner.
    paths.insert(lexpath::Clean(path));
    auto digest_it = f.Payload.find("digest");
    if (digest_it == f.Payload.end() || !digest_it->is_string()) {
      ++result.FilesSkipped;
      continue;
    }
    const std::string digest = digest_it->get<std::string>();

    // Throws before any write for this entry; files written earlier in the loop stay on disk.
    std::string rel = SafeRelative(target_dir, path);
    std::vector<std::string> parts = Split(rel);
    std::string name = parts.back();
    parts.pop_back();

    // The root is opened lazily, so a snapshot with nothing to write never creates the target
    // directory.
    if (!root.valid()) {
      root.Reset(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!root.valid() && errno == ENOENT) {
        try {
          MakeDirs(target_dir, 0755);
        } catch (const std::exception& e) {
          throw Error(fmt::format("creating directory {}", target_dir), e);
        }
        root.Reset(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      }
      if (!root.valid()) {
        throw Error(fmt::format("creating directory {}", target_dir), SysError("open", target_dir, errno));
      }
    }

    UniqueFd parent = OpenParent(root.get(), target_dir, parts, false);
    struct stat st {};
    // An existing link or directory is refused, and a regular file with matching bytes is counted
    // as skipped. Any other existing file is replaced.
    if (parent.valid() && ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) throw Error(fmt::format("refusing to write {}: it is a symbolic link", path));
      if (S_ISDIR(st.st_mode)) throw Error(fmt::format("refusing to write {}: it is a directory", path));
      if (Matches(parent.get(), name, digest)) {
        ++result.FilesSkipped;
        continue;
      }
    }

    std::string data;
    try {
      // The object is read before missing directories are created, so a missing object leaves no
      // new empty directories.
      data = graph::ReadObject(db_, digest);
    } catch (const std::exception& e) {
      throw Error(fmt::format("reading object {}", digest.substr(0, 12)), e);
    }
    if (!parent.valid()) parent = OpenParent(root.get(), target_dir, parts, true);
    WriteInto(parent.get(), name, rel, data);
    ++result.FilesWritten;
  }

  // Runs only after every write, against the paths of the whole snapshot.
  if (clean) {
    try {
      result.FilesDeleted = cleanDirectory(target_dir, paths);
    } catch (const std::exception& e) {
      throw Error("cleaning directory", e);
    }
  }
  return result;
}

}  // namespace zov::engine::snapshot
