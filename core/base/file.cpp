/*
 * Whole-file reads, recursive directory creation and an atomic write over POSIX calls, with
 * failures reported as zov::Error through SysError, whose message names the action, the path and
 * the strerror text. Reads and writes loop until done and retry on EINTR. The atomic write fills a
 * mkstemp temporary beside the target, syncs it, renames it over the target and then syncs the
 * directory so that the rename itself is made durable.
 */
#include "core/base/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/fd.h"

namespace zov {

namespace {

Error SysError(std::string_view what, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

void WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SysError("writing", path, errno);
    }
    // write may take fewer bytes than asked for; the rest is written from where it stopped.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing file maps to nullopt; permission and other errors throw.
    if (errno == ENOENT) return std::nullopt;
    throw SysError("opening", path, errno);
  }
  std::string out;
  struct stat st {};
  // The size is only a reservation hint; reading still runs until read returns 0.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SysError("reading", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  auto data = ReadFileIfExists(path);
  // ReadFileIfExists gives nullopt only for ENOENT, so that is the code reported.
  if (!data) throw SysError("opening", path, ENOENT);
  return std::move(*data);
}

void MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::path p(dir);
  std::filesystem::path built;
  // Each prefix is created in turn, e.g. a/b/c tries a, then a/b, then a/b/c; EEXIST is ignored,
  // so existing parents and repeat calls succeed.
  for (const auto& part : p) {
    built /= part;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
      throw SysError("creating directory", built.string(), errno);
    }
  }
  // mkdir reports EEXIST for an existing file too, so this check catches a final component that is
  // not a directory.
  if (!std::filesystem::is_directory(p, ec)) throw SysError("creating directory", dir, ENOTDIR);
}

void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().string();
  if (dir.empty()) dir = ".";
  // The temporary sits in the target's directory so that the rename stays within one file system;
  // mkstemp fills in the XXXXXX.
  std::string tmpl = (std::filesystem::path(dir) / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  UniqueFd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0) throw SysError("creating temporary file for", path, errno);
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  try {
    WriteAll(fd.get(), data, tmpl);
    if (::fchmod(fd.get(), mode) != 0) throw SysError("setting mode of", tmpl, errno);
    if (::fsync(fd.get()) != 0) throw SysError("syncing", tmpl, errno);
    // The descriptor is released and closed here so that a close error can be checked before the
    // rename.
    if (::close(fd.Release()) != 0) throw SysError("closing", tmpl, errno);
    if (::rename(tmpl.c_str(), path.c_str()) != 0) throw SysError("renaming into", path, errno);
  } catch (...) {
    ::unlink(tmpl.c_str());
    // Any failure removes the temporary and leaves the old target untouched.
    throw;
  }
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failure to sync the directory is ignored, because the rename has already taken effect.
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

}  // namespace zov
