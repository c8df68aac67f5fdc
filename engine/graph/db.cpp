#include "engine/graph/db.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/base/debuglog.h"
#include "core/base/error.h"
#include "engine/graph/schema.h"

namespace zov::engine::graph {

namespace detail {

// Finds a statement by its text without copying the text.
struct SQLHash {
  using is_transparent = void;
  size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};

struct Pooled {
  explicit Pooled(sqlite::Database d) : db(std::move(d)) {}
  sqlite::Database db;  // declared first: the statements are finalised before it closes
  std::unordered_map<std::string, sqlite::Statement, SQLHash, std::equal_to<>> statements;
};

struct Shared {
  std::string db_path;
  std::string objects_dir;
  std::atomic<bool> objects_dirty{false};
  struct stat wal_at_open {};  // zeroes when there was no log

  std::mutex mu;
  std::vector<std::unique_ptr<Pooled>> idle;  // guarded by mu
  bool closed = false;                                  // guarded by mu

  // The log's checkpoint, run beside the connections' work (OnLogWritten).
  std::mutex checkpoint_mu;
  std::thread checkpointer;  // guarded by checkpoint_mu
  std::atomic<bool> checkpointing{false};

  void WaitForCheckpoint() {
    std::lock_guard lock(checkpoint_mu);
    if (checkpointer.joinable()) checkpointer.join();
  }

  // Work that went on after the call that started it (DB::WaitAtClose).
  std::mutex later_mu;
  std::vector<std::future<void>> later;  // guarded by later_mu

  void WaitForLater() {
    std::vector<std::future<void>> work;
    {
      std::lock_guard lock(later_mu);
      work.swap(later);
    }
    for (auto& w : work) w.wait();
  }
  ~Shared() {
    WaitForLater();
    WaitForCheckpoint();
  }
};

}  // namespace detail

namespace {

// Idle connections kept for reuse; more are opened on demand and closed
// when given back.
constexpr size_t kMaxIdle = 8;

// A write-ahead log up to this size is kept when the last connection
// closes: the next process appends to it instead of creating it again (two
// syncs), and nothing is copied back at close (two more). Reading it back
// when the database is next opened costs a fraction of that; a larger log
// is copied into the database and removed at close, as SQLite does.
constexpr off_t kKeptLog = off_t{1} << 20;

std::string LogPath(const std::string& db_path) { return db_path + "-wal"; }

struct stat LogState(const std::string& db_path) {
  struct stat st {};
  if (::stat(LogPath(db_path).c_str(), &st) != 0) return {};
  return st;
}

// A log of this many pages or more is copied back into the database after
// a commit, as SQLite's own automatic checkpoint does.
constexpr int kCheckpointPages = 1000;

std::unique_ptr<detail::Pooled> Connect(const std::string& path);

// Called after each commit, its write lock released. SQLite would copy the
// log back on the committing thread, which then waits for the copy and its
// syncs; here one checkpoint at a time runs on a connection and thread of
// its own while the committer goes on. Readers and writers may go on
// meanwhile: a checkpoint copies what was committed before it began and
// leaves the rest for the next one. Close waits for it.
int OnLogWritten(void* arg, sqlite3*, const char*, int pages) {
  auto* shared = static_cast<detail::Shared*>(arg);
  if (pages < kCheckpointPages || shared->checkpointing.exchange(true)) return SQLITE_OK;
  std::lock_guard lock(shared->checkpoint_mu);
  if (shared->checkpointer.joinable()) shared->checkpointer.join();  // ended: checkpointing was false
  try {
    shared->checkpointer = std::thread([shared] {
      try {
        auto conn = Connect(shared->db_path);
        sqlite3_db_config(conn->db.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        int rc = sqlite3_wal_checkpoint_v2(conn->db.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) Debugf("graph: checkpoint: {}", sqlite3_errstr(rc));
      } catch (const std::exception& e) {
        Debugf("graph: checkpoint: {}", e.what());
      }
      shared->checkpointing = false;
    });
  } catch (const std::exception& e) {
    // No thread: the next commit tries again; Close copies back a large log.
    Debugf("graph: checkpoint: {}", e.what());
    shared->checkpointing = false;
  }
  return SQLITE_OK;
}

// A database of more pages than this is not filled through a rollback
// journal: the pages a fill changes would be copied into the journal first.
constexpr int64_t kFillPages = 4096;

// Back to the log after a fill through a rollback journal; should another
// process hold the file meanwhile, the next open takes it up.
void TakeUpLog(sqlite::Database& db) {
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
    try {
      db.Exec(pragma);
    } catch (const std::exception& e) {
      Debugf("graph: {}: {}", pragma, e.what());
    }
  }
}

// Settings that belong to each connection; failures are not fatal.
void Configure(sqlite::Database& db, detail::Shared* shared) {
  sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_wal_hook(db.Handle(), OnLogWritten, shared);
  for (const char* pragma : {"PRAGMA busy_timeout=5000", "PRAGMA synchronous=NORMAL", "PRAGMA cache_size=-65536",
                             "PRAGMA mmap_size=268435456", "PRAGMA foreign_keys=ON"}) {
    try {
      db.Exec(pragma);
    } catch (const std::exception& e) {
      Debugf("graph: {}: {}", pragma, e.what());
    }
  }
}

// Opens a connection and checks it: a missing directory or a file that is no
// database shows here.
std::unique_ptr<detail::Pooled> Connect(const std::string& path) {
  try {
    auto pooled = std::make_unique<detail::Pooled>(
        sqlite::Database::Open(path, {.create = true, .wal = false, .busy_timeout_ms = 5000}));
    pooled->db.Prepare("SELECT COUNT(*) FROM sqlite_master").Run();
    return pooled;
  } catch (const std::exception& e) {
    throw Error("ping db", e);
  }
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("syncing objects dir: open {}: {}", dir, std::strerror(errno)));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw Error(fmt::format("syncing objects dir: fsync {}: {}", dir, std::strerror(err)));
}

int InterruptWhenStopped(void* token) {
  return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

}  // namespace

Conn::Conn(std::shared_ptr<detail::Shared> shared, std::unique_ptr<detail::Pooled> pooled)
    : shared_(std::move(shared)), pooled_(std::move(pooled)) {}

Conn::Conn(Conn&& other) noexcept : shared_(std::move(other.shared_)), pooled_(std::move(other.pooled_)) {}

sqlite::Database& Conn::operator*() const { return pooled_->db; }

sqlite::Statement& Conn::Cached(std::string_view sql) {
  auto& cache = pooled_->statements;
  auto it = cache.find(sql);
  if (it == cache.end()) it = cache.emplace(std::string(sql), pooled_->db.Prepare(sql)).first;
  it->second.Reset();
  return it->second;
}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    GiveBack();
    shared_ = std::move(other.shared_);
    pooled_ = std::move(other.pooled_);
  }
  return *this;
}

Conn::~Conn() { GiveBack(); }

void Conn::GiveBack() noexcept {
  if (!pooled_) return;
  // A statement left mid-way would hold its read snapshot for the next user.
  for (auto& [sql, st] : pooled_->statements) st.Reset();
  if (pooled_->db.InTransaction()) {
    // A statement left a transaction open; never hand that to the next user.
    try {
      pooled_->db.Exec("ROLLBACK");
    } catch (...) {
      pooled_.reset();
      return;
    }
  }
  std::lock_guard lock(shared_->mu);
  if (!shared_->closed && shared_->idle.size() < kMaxIdle) shared_->idle.push_back(std::move(pooled_));
  pooled_.reset();
}

Rows::Rows(std::optional<Conn> conn, sqlite::Statement stmt) : conn_(std::move(conn)), stmt_(std::move(stmt)) {}

Rows& Rows::operator=(Rows&& other) noexcept {
  // The old statement is finalised before its connection goes back.
  stmt_ = std::move(other.stmt_);
  conn_ = std::move(other.conn_);
  return *this;
}

Tx::Tx(Conn conn, std::stop_token cancel)
    : conn_(std::move(conn)), cancel_(std::make_unique<std::stop_token>(std::move(cancel))) {
  if (cancel_->stop_possible()) sqlite3_progress_handler(conn_->Handle(), 1000, InterruptWhenStopped, cancel_.get());
}

Tx::Tx(Tx&& other) noexcept
    : conn_(std::move(other.conn_)),
      cancel_(std::move(other.cancel_)),
      done_(std::exchange(other.done_, true)),
      journaled_(std::exchange(other.journaled_, false)) {}

Tx::~Tx() {
  if (done_) return;
  try {
    Finish("ROLLBACK");
  } catch (...) {
    // SQLite may have rolled the transaction back itself; the lease's
    // destructor makes sure no transaction stays open.
  }
}

void Tx::Finish(const char* sql) {
  done_ = true;
  struct ClearHandler {
    sqlite3* h;
    ~ClearHandler() { sqlite3_progress_handler(h, 0, nullptr, nullptr); }
  } clear{conn_->Handle()};
  // After a fill, committed or not, the connection takes up the log again.
  struct TakeUp {
    sqlite::Database& db;
    bool on;
    ~TakeUp() {
      if (on) TakeUpLog(db);
    }
  } take_up{*conn_, std::exchange(journaled_, false)};
  conn_->Exec(sql);
}

void Tx::Commit() {
  if (done_) throw Error("transaction already finished");
  if (conn_.shared_->objects_dirty.exchange(false)) {
    try {
      SyncDirectory(conn_.shared_->objects_dir);
    } catch (...) {
      conn_.shared_->objects_dirty = true;
      throw;
    }
  }
  Finish("COMMIT");
}

Conn Tx::CommitKeepingConnection() && {
  Commit();
  return std::move(conn_);
}

void Tx::Rollback() {
  if (done_) return;
  Finish("ROLLBACK");
}

DB::DB(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
DB::DB(DB&&) noexcept = default;
DB& DB::operator=(DB&&) noexcept = default;

DB::~DB() {
  if (!shared_) return;
  try {
    Close();
  } catch (...) {
  }
}

DB DB::Open(const std::string& db_path, const std::string& objects_dir) {
  auto shared = std::make_shared<detail::Shared>();
  shared->db_path = db_path;
  shared->objects_dir = objects_dir;

  shared->wal_at_open = LogState(db_path);
  auto conn = Connect(db_path);
  try {
    conn->db.Exec("PRAGMA journal_mode=WAL");
  } catch (const std::exception& e) {
    throw Error("enabling WAL mode", e);
  }
  Configure(conn->db, shared.get());
  Migrate(conn->db);
  shared->idle.push_back(std::move(conn));
  return DB(std::move(shared));
}

void DB::Close() {
  if (!shared_) return;
  shared_->WaitForLater();
  shared_->WaitForCheckpoint();
  std::vector<std::unique_ptr<detail::Pooled>> idle;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) return;
    shared_->closed = true;
    idle.swap(shared_->idle);
  }
  const std::string log = LogPath(shared_->db_path);
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0) {
    if (st.st_size > kKeptLog) {
      // Copied back and removed by the last connection to close.
      for (auto& c : idle) sqlite3_db_config(c->db.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    } else if (const struct stat& before = shared_->wal_at_open;
               st.st_size != before.st_size || st.st_mtim.tv_sec != before.st_mtim.tv_sec ||
               st.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
               std::any_of(idle.begin(), idle.end(),
                           [](const auto& c) { return sqlite3_total_changes64(c->db.Handle()) > 0; })) {
      // Commits under synchronous=NORMAL reach the disk with a checkpoint;
      // a log that is kept is synced instead, so that they last as before.
      if (int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        if (::fdatasync(fd) != 0) Debugf("graph: syncing {}: {}", log, std::strerror(errno));
        ::close(fd);
      }
    }
  }
  // Destroying the connections closes them (SQLite defers the close of one
  // whose statements are still open until they are finalised).
  idle.clear();
}

const std::string& DB::Path() const { return shared_->db_path; }
const std::string& DB::ObjectsDir() const { return shared_->objects_dir; }

Conn DB::Lease() {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) throw Error("sql: database is closed");
    if (!shared_->idle.empty()) {
      auto db = std::move(shared_->idle.back());
      shared_->idle.pop_back();
      return Conn(shared_, std::move(db));
    }
  }
  auto pooled = Connect(shared_->db_path);
  Configure(pooled->db, shared_.get());
  return Conn(shared_, std::move(pooled));
}

Tx DB::BeginTx(const TxOptions& options) {
  if (options.Cancel.stop_requested()) throw Error("context canceled");
  return BeginTxOn(Lease(), options);
}

Tx DB::BeginFillTx(Conn conn) {
  bool journaled = false;
  try {
    int64_t pages = kFillPages + 1;
    if (auto st = conn->Prepare("PRAGMA page_count"); st.Step()) pages = st.Int(0);
    if (pages <= kFillPages) {
      // The other connections of this process would keep the log open:
      // the idle ones close, and any checkpoint ends first.
      std::vector<std::unique_ptr<detail::Pooled>> idle;
      {
        std::lock_guard lock(shared_->mu);
        idle.swap(shared_->idle);
      }
      idle.clear();
      shared_->WaitForCheckpoint();
      auto mode = conn->Prepare("PRAGMA journal_mode=DELETE");
      journaled = mode.Step() && mode.Text(0) == "delete";
    }
    // The journal is synced before the file is written, and the file
    // before the journal goes.
    if (journaled) conn->Exec("PRAGMA synchronous=FULL");
  } catch (const std::exception& e) {
    Debugf("graph: leaving the log for a fill: {}", e.what());
  }
  if (journaled) {
    try {
      conn->Exec("BEGIN IMMEDIATE");
    } catch (...) {
      TakeUpLog(*conn);
      throw;
    }
    Tx tx(std::move(conn), {});
    tx.journaled_ = true;
    return tx;
  }
  return BeginTxOn(std::move(conn));
}

Tx DB::BeginTxOn(Conn conn, const TxOptions& options) {
  if (options.Cancel.stop_requested()) throw Error("context canceled");
  conn->Exec(options.ReadOnly ? "BEGIN" : "BEGIN IMMEDIATE");
  return Tx(std::move(conn), options.Cancel);
}

void DB::NoteObjectWritten() { shared_->objects_dirty = true; }

void DB::WaitForCheckpoint() { shared_->WaitForCheckpoint(); }

void DB::WaitAtClose(std::future<void> work) {
  std::lock_guard lock(shared_->later_mu);
  auto& later = shared_->later;
  later.erase(std::remove_if(later.begin(), later.end(),
                             [](const std::future<void>& w) {
                               return w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                             }),
              later.end());
  later.push_back(std::move(work));
}

void DB::SyncObjectsDir() {
  if (!shared_->objects_dirty.exchange(false)) return;
  try {
    SyncDirectory(shared_->objects_dir);
  } catch (...) {
    shared_->objects_dirty = true;
    throw;
  }
}

}  // namespace zov::engine::graph
