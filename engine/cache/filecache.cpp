#include "engine/cache/filecache.h"

#include "core/base/file.h"
#include "core/cas/cas.h"
#include "engine/zovpath/zovpath.h"

namespace zov::engine::cache {

namespace {
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS file_cache ("
    " path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime INTEGER NOT NULL, digest TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_cache_path ON file_cache(path);";
}

FileCache FileCache::Open(const std::string& base_dir) {
  std::string dir = zovpath::Resolve(base_dir) + "/cache";
  MakeDirs(dir, 0755);
  std::string file = dir + "/files.db";
  auto db = core::sqlite::Database::Open(file,
                                         core::sqlite::OpenOptions{.wal = false, .busy_timeout_ms = 0});
  db.Exec(kSchema);  // a throw here destroys db, which closes it
  // Reads through a mapping: a whole-table read then costs a fault per
  // run of pages instead of a read call per page.
  db.Exec("PRAGMA mmap_size=268435456");
  return FileCache(std::move(db), base_dir, std::move(file));
}

std::string FileCache::GetOrCompute(std::string_view path, const FileStat& info, std::string_view content) {
  if (db_) {
    try {
      auto q = db_->Prepare("SELECT size, mtime, digest FROM file_cache WHERE path = ?");
      q.Bind(1, path);
      if (q.Step() && q.Int(0) == info.size && q.Int(1) == info.mtime_ns && q.TextView(2).size() == 64) {
        return q.Text(2);
      }
    } catch (const std::exception&) {
      // a busy or broken database is a miss
    }
  }
  std::string digest = core::cas::Blake3HashHex(content);
  if (db_) {
    try {
      db_->Prepare("INSERT OR REPLACE INTO file_cache (path, size, mtime, digest) VALUES (?, ?, ?, ?)")
          .BindAll(path, info.size, info.mtime_ns, digest)
          .Run();
    } catch (const std::exception&) {
      // the next run hashes again
    }
  }
  return digest;
}

void FileCache::ForEach(const std::function<void(std::string_view path, Entry entry)>& visit) {
  ForEachRow([&](std::string_view path, int64_t size, int64_t mtime_ns, std::string_view digest) {
    visit(path, Entry{size, mtime_ns, std::string(digest)});
  });
}

void FileCache::ForEachRow(
    const std::function<void(std::string_view path, int64_t size, int64_t mtime_ns, std::string_view digest)>& visit) {
  if (!db_) return;
  try {
    auto q = db_->Prepare("SELECT path, size, mtime, digest FROM file_cache");
    while (q.Step()) {
      if (q.TextView(3).size() != 64) continue;
      visit(q.TextView(0), q.Int(1), q.Int(2), q.TextView(3));
    }
  } catch (const std::exception&) {
    // a busy or broken database: what was read so far
  }
}

void FileCache::StoreAll(const std::vector<std::pair<std::string, Entry>>& rows) {
  if (!db_ || rows.empty()) return;
  try {
    db_->Exec("BEGIN IMMEDIATE");
    try {
      auto ins = db_->Prepare("INSERT OR REPLACE INTO file_cache (path, size, mtime, digest) VALUES (?, ?, ?, ?)");
      for (const auto& [path, e] : rows) {
        ins.Reset();
        ins.BindAll(path, e.size, e.mtime_ns, e.digest).Run();
      }
      db_->Exec("COMMIT");
    } catch (const std::exception&) {
      db_->Exec("ROLLBACK");
    }
  } catch (const std::exception&) {
    // the next run hashes again
  }
}

void FileCache::Close() { db_.reset(); }

}  // namespace zov::engine::cache
