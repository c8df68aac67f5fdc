/*
 * Stores each authorship change as a compact JSON file in a per-session directory, and later
 * lists, counts and deletes these files. Write checks the session id and creates the directory.
 * Once per writer it raises its counter to the highest number already there. It then writes to an
 * attempt-unique temporary file and moves that file to NNNNNN.json without replacing anything,
 * taking a higher number when the name is held. Readers look only at *.json inside session
 * directories, and clearing deletes exactly the paths a read reported.
 */
#include "engine/authorship/checkpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/base/file.h"
#include "core/base/json.h"

namespace zov::engine::authorship {

namespace {

// A system failure in the form "<what> <path>: <reason>".
Error SysError(std::string_view what, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// The entries of dir without . and ..; nullopt with errno set when it cannot
// be opened.
std::optional<std::vector<DirEntry>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<DirEntry> out;
  // readdir returns null both at the end and on a read error; either one ends the listing.
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems leave d_type unset, so stat decides; a failed stat counts as no directory.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::move(name), is_dir});
  }
  ::closedir(d);
  return out;
}

// The sequence number named by a checkpoint file name, or 0.
int64_t SeqOfName(std::string_view name) {
  if (!EndsWith(name, ".json")) return 0;
  // Strips the five characters of .json, so "000012.json" gives 12, while a temporary name ending
  // in .tmp gives 0.
  std::string_view stem = name.substr(0, name.size() - 5);
  // At most 18 digits keeps the value below 10^18, so it cannot overflow int64_t.
  if (stem.empty() || stem.size() > 18) return 0;
  int64_t n = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A missing or unreadable directory gives 0, so numbering then starts at 1.
int64_t HighestSeq(const std::string& dir) {
  int64_t highest = 0;
  if (auto entries = ListDir(dir)) {
    for (const auto& e : *entries) highest = std::max(highest, SeqOfName(e.name));
  }
  return highest;
}

void WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // write may take only part of the data; the loop drops what was written, and EINTR is retried.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SysError("writing", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Moves from to to unless to exists. False when it does; throws on other
// failures. Falls back to link+unlink where the file system lacks renameat2.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the existence check and the move one atomic step, failing with EEXIST
  // when the target exists.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EEXIST) return false;
  // Only these codes, which mean the call or flag is unsupported, lead to the fallback; any other
  // failure is thrown.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) throw SysError("renaming", from, err);
  // link also fails with EEXIST on an existing target, which keeps the no-replace rule. The file
  // has both names until unlink drops the temporary one.
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    if (err == EEXIST) return false;
    throw SysError("linking", from, err);
  }
  ::unlink(from.c_str());
  return true;
}

std::string TempSuffix() {
  // There is one generator per thread, so no state is shared, and the pid separates processes. The
  // suffix looks like .<pid>.<16 hex digits>.tmp, which the *.json filters never match.
  thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<uint64_t>(::getpid()));
  return fmt::format(".{}.{:016x}.tmp", ::getpid(), rng());
}

template <typename T>
bool Take(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->template get<bool>();
  } else {
    if (!it->is_number_integer()) return false;
    out = it->template get<int64_t>();
  }
  return true;
}

}  // namespace

std::string MarshalCheckpoint(const CheckpointRecord& r) {
  // ordered_json keeps insertion order, which fixes the file's key order; peer_origin is written
  // only when true.
  nlohmann::ordered_json j;
  j["v"] = r.v;
  j["file"] = r.file;
  j["start_line"] = r.start_line;
  j["end_line"] = r.end_line;
  j["action"] = r.action;
  j["author_type"] = r.author_type;
  j["agent"] = r.agent;
  j["model"] = r.model;
  j["session_id"] = r.session_id;
  j["ts"] = r.ts;
  if (r.peer_origin) j["peer_origin"] = true;
  return CompactJSON(j);
}

std::optional<CheckpointRecord> ParseCheckpoint(std::string_view text) {
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  CheckpointRecord r;
  bool ok = Take(j, "v", r.v) && Take(j, "file", r.file) && Take(j, "start_line", r.start_line) &&
            Take(j, "end_line", r.end_line) && Take(j, "action", r.action) && Take(j, "author_type", r.author_type) &&
            Take(j, "agent", r.agent) && Take(j, "model", r.model) && Take(j, "session_id", r.session_id) &&
            Take(j, "ts", r.ts) && Take(j, "peer_origin", r.peer_origin);
  if (!ok) return std::nullopt;
  return r;
}

bool ValidSessionID(std::string_view id) {
  // A leading dot is rejected, which excludes . and .. and hidden names. Since / and NUL are
  // outside the allowed set, the id cannot leave the checkpoints directory.
  if (id.empty() || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string CheckpointsDir(const std::string& zov_dir) { return zov_dir + "/checkpoints"; }

CheckpointWriter::CheckpointWriter(std::string zov_dir, std::string session_id)
    : zov_dir_(std::move(zov_dir)), session_id_(std::move(session_id)) {}

int64_t CheckpointWriter::Write(CheckpointRecord record) {
  // Checked before anything is created, so a refused id leaves no directory behind.
  if (!ValidSessionID(session_id_)) {
    throw Error(fmt::format("creating checkpoints dir: invalid session id {:?}", session_id_));
  }
  const std::string dir = CheckpointsDir(zov_dir_) + "/" + session_id_;
  auto make_dir = [&] {
    try {
      MakeDirs(dir, 0755);
    } catch (const std::exception& e) {
      throw Error("creating checkpoints dir", e);
    }
  };
  make_dir();
  // This runs once per writer even when threads share it. The compare-exchange loop only raises
  // seq_: with 000009.json present it goes from 0 to 9, so the first number handed out is 10.
  std::call_once(scanned_, [&] {
    int64_t highest = HighestSeq(dir);
    int64_t cur = seq_.load();
    while (cur < highest && !seq_.compare_exchange_weak(cur, highest)) {
    }
  });

  record.v = 1;
  record.session_id = session_id_;
  std::string data;
  try {
    data = MarshalCheckpoint(record);
  } catch (const std::exception& e) {
    throw Error("marshaling checkpoint", e);
  }

  // The atomic increment gives each call on this writer its own number; clashes with other writers
  // are settled at the rename.
  int64_t seq = ++seq_;
  // The temporary name is unique to this attempt, so concurrent writers of
  // one session never share a temporary file.
  const std::string tmp = dir + "/" + fmt::format("{:06d}", seq) + TempSuffix();
  // Any failure in this block unlinks the temporary file before rethrowing, so no partial file
  // stays behind.
  try {
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) break;
      // A clear may have removed the emptied session directory meanwhile.
      if (errno == ENOENT && attempt < 3) {
        make_dir();
        continue;
      }
      throw SysError("creating", tmp, errno);
    }
    // The guard closes fd if WriteAll throws. Release hands the fd to the explicit close so that a
    // close failure gets reported.
    UniqueFd guard(fd);
    WriteAll(fd, data, tmp);
    if (::close(guard.Release()) != 0) throw SysError("closing", tmp, errno);
  } catch (const std::exception& e) {
    ::unlink(tmp.c_str());
    throw Error("writing checkpoint", e);
  }

  try {
    for (int attempt = 0;; ++attempt) {
      // Rebuilt on each attempt because seq changes; numbers above 999999 simply get more digits.
      const std::string target = dir + "/" + fmt::format("{:06d}", seq) + ".json";
      if (RenameNoReplace(tmp, target)) return seq;
      if (attempt >= 1000) throw Error(fmt::format("no free checkpoint name after {}", target));
      // Another writer holds this number: move past the highest one there.
      int64_t highest = HighestSeq(dir);
      int64_t cur = seq_.load();
      // For example, if seq 4 is taken and the highest file is 000010.json, seq_ goes to 10 and
      // the next try uses 11.
      while (cur < highest && !seq_.compare_exchange_weak(cur, highest)) {
      }
      seq = ++seq_;
    }
  } catch (const std::exception& e) {
    ::unlink(tmp.c_str());
    throw Error("renaming checkpoint", e);
  }
}

std::vector<CheckpointRecord> ReadPendingCheckpoints(const std::string& zov_dir,
                                                     std::vector<std::string>* files_read) {
  const std::string root = CheckpointsDir(zov_dir);
  std::vector<CheckpointRecord> out;
  auto sessions = ListDir(root);
  if (!sessions) {
    // Only a missing root means nothing is pending; any other failure to open it is thrown.
    if (errno == ENOENT) return out;
    throw Error("reading checkpoints dir", SysError("opening", root, errno));
  }
  for (const auto& s : *sessions) {
    if (!s.is_dir) continue;
    const std::string sdir = root + "/" + s.name;
    auto files = ListDir(sdir);
    if (!files) continue;
    for (const auto& f : *files) {
      if (!EndsWith(f.name, ".json")) continue;
      const std::string path = sdir + "/" + f.name;
      // Recorded before reading, so files that fail to read or parse also reach
      // ClearProcessedCheckpoints and get removed.
      if (files_read) files_read->push_back(path);
      std::optional<std::string> text;
      try {
        text = ReadFileIfExists(path);
      } catch (const std::exception&) {
        continue;
      }
      if (!text) continue;
      if (auto rec = ParseCheckpoint(*text)) out.push_back(std::move(*rec));
    }
  }
  // stable_sort keeps listing order among equal ts, but readdir gives no set order, so ties have
  // none.
  std::stable_sort(out.begin(), out.end(),
                   [](const CheckpointRecord& a, const CheckpointRecord& b) { return a.ts < b.ts; });
  return out;
}

int CountPendingCheckpoints(const std::string& zov_dir) {
  const std::string root = CheckpointsDir(zov_dir);
  auto sessions = ListDir(root);
  if (!sessions) return 0;
  int n = 0;
  for (const auto& s : *sessions) {
    if (!s.is_dir) continue;
    auto files = ListDir(root + "/" + s.name);
    if (!files) continue;
    for (const auto& f : *files) {
      if (EndsWith(f.name, ".json")) ++n;
    }
  }
  return n;
}

void ClearProcessedCheckpoints(const std::string& zov_dir, const std::vector<std::string>& files_read) {
  for (const auto& path : files_read) {
    // ENOENT is tolerated, so a second clear with the same list succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw SysError("removing", path, errno);
  }
  const std::string root = CheckpointsDir(zov_dir);
  auto sessions = ListDir(root);
  if (!sessions) return;
  // rmdir removes only empty directories, so a session that got a new
  // checkpoint meanwhile keeps it.
  for (const auto& s : *sessions) {
    // The result is ignored: a directory still holding a newer checkpoint or a writer's .tmp file
    // simply stays.
    if (s.is_dir) ::rmdir((root + "/" + s.name).c_str());
  }
  ::rmdir(root.c_str());
}

}  // namespace zov::engine::authorship
