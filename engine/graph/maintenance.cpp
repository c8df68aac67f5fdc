/*
 * Provides the file-system and database helpers used for garbage collection: checking that a
 * payload value can name an object file, measuring and removing object files, measuring and
 * compacting the database file, and recognising schema errors. Object names are checked as
 * hexadecimal before any path is built from them. RemoveUnnamedObjects holds a write transaction
 * while it reads every File node's digests and unlinks files, then rolls the transaction back
 * because it wrote nothing.
 */
#include "engine/graph/maintenance.h"

#include <cerrno>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/error.h"

namespace zov::engine::graph::detail {

namespace {

// Returns -1 when stat fails, for example when the file does not exist; callers treat any negative
// size as absent.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Case-insensitive substring search, folding ASCII letters only. An empty needle matches any text,
// and a needle longer than the text never matches.
bool ContainsFold(std::string_view text, std::string_view needle) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && lower(text[i + j]) == lower(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace

// An empty string fails. Upper- and lower-case hex digits both pass, so "AbC" is accepted while
// "../x" is rejected.
bool IsObjectName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

int64_t ObjectSize(DB& db, std::string_view digest) {
  if (!IsObjectName(digest)) return -1;
  return FileSize(db.ObjectsDir() + "/" + std::string(digest));
}

RemovedObjects RemoveUnnamedObjects(DB& db, const std::vector<std::string>& digests) {
  RemovedObjects removed;
  // With no digests, zeros are returned without taking the write lock.
  if (digests.empty()) return removed;
  std::optional<Tx> lock;
  try {
    lock.emplace(db.BeginTx());
  } catch (const std::exception& e) {
    throw Error("locking the database", e);
  }
  // Collects every digest and contentDigest of any File node across all snapshots; NULL values are
  // skipped.
  std::set<std::string> named;
  try {
    auto st = lock->SQL().Prepare(
        "SELECT json_extract(payload, '$.digest'), json_extract(payload, '$.contentDigest') "
        "FROM nodes WHERE kind = 'File'");
    while (st.Step()) {
      for (int c = 0; c < 2; ++c) {
        if (!st.IsNull(c)) named.insert(st.Text(c));
      }
    }
  } catch (const std::exception& e) {
    throw Error("locking the database: reading file digests", e);
  }
  for (const auto& digest : digests) {
    if (!IsObjectName(digest) || named.count(digest)) continue;
    std::string path = db.ObjectsDir() + "/" + digest;
    int64_t size = FileSize(path);
    // A file that is already gone, or a repeated digest whose file was removed earlier in this
    // loop, fails stat and is skipped, as is a failed unlink; only successful removals are
    // counted.
    if (size < 0 || ::unlink(path.c_str()) != 0) continue;
    ++removed.Count;
    removed.Bytes += size;
  }
  // The rollback releases the write lock; since nothing was written, nothing is lost.
  lock->Rollback();
  return removed;
}

int64_t DatabaseBytes(DB& db) {
  std::string file;
  try {
    auto rows = db.Query("PRAGMA database_list");
    while (rows.Next()) {
      if (rows.Text(1) == "main") file = rows.Text(2);
    }
  } catch (const std::exception&) {
    return 0;
  }
  if (file.empty()) return 0;
  int64_t total = 0;
  // The -wal file may not exist; a failed stat gives -1, which is not added.
  for (const std::string& path : {file, file + "-wal"}) {
    int64_t size = FileSize(path);
    if (size > 0) total += size;
  }
  return total;
}

bool Compact(DB& db) {
  Conn conn = db.Lease();
  try {
    conn->Exec("VACUUM");
  } catch (const std::exception& e) {
    throw Error("vacuum", e);
  }
  db.WaitForCheckpoint();  // the vacuum's commit may have started one
  try {
    auto st = conn->Prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st.Step()) return true;
    // (busy, frames in the log, frames copied back); -1 when not in WAL mode.
    return st.Int(0) == 0 && st.Int(1) == st.Int(2);
  } catch (const std::exception& e) {
    throw Error("checkpoint", e);
  }
}

bool IsMissingTable(const std::exception& e) {
  std::string_view what = e.what();
  // Decided from the message text alone, ignoring case.
  return ContainsFold(what, "no such table") || ContainsFold(what, "no such column");
}

bool HasTable(core::sqlite::Database& db, std::string_view name) {
  auto st = db.Prepare("SELECT 1 FROM sqlite_master WHERE name = ? AND type = 'table'");
  st.Bind(1, name);
  return st.Step();
}

}  // namespace zov::engine::graph::detail
