#include <algorithm>
#include <array>
#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/base/debuglog.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/fd.h"
#include "core/base/prefault.h"
#include "core/base/workers.h"
#include "core/cas/cas.h"
#include "core/sqlite/sqlite.h"
#include "engine/graph/edges.h"
#include "engine/graph/filenode.h"
#include "engine/graph/filetext.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/payload.h"
#include "engine/graph/reads.h"
#include "engine/snapshot/snapshot.h"
#include "engine/snapshot/textsync.h"

namespace zov::engine::snapshot {

namespace cas = core::cas;
namespace kinds = core::graph;

namespace {

// So many new contents or more are written as a fill (graph::DB::BeginFillTx).
constexpr size_t kFillFiles = 10000;

bool IsContentDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the object directory (open as dir_fd) holds a file of that
// digest; any doubt counts as missing, and a name that is no digest is
// never looked up.
bool HasObjectAt(int dir_fd, const std::string& digest) {
  if (dir_fd < 0 || !IsContentDigest(digest)) return false;
  struct stat st {};
  return ::fstatat(dir_fd, digest.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool Vanished(const std::string& abs) {
  struct stat st {};
  if (::lstat(abs.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// Vanished, looking files up by name in their directory with the last
// directory kept open: records come in walk order, a directory's files
// together, so each lookup resolves one name instead of a whole path.
class DirLookup {
 public:
  bool Vanished(const std::string& abs) {
    const size_t slash = abs.rfind('/');
    if (slash == std::string::npos || slash == 0) return snapshot::Vanished(abs);
    const std::string_view dir(abs.data(), slash);
    if (dir != dir_) {
      dir_.assign(dir);
      fd_ = UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      open_errno_ = fd_.valid() ? 0 : errno;
    }
    if (!fd_.valid()) {
      // The directory has gone, or cannot be opened: then the path decides.
      return open_errno_ == ENOENT || open_errno_ == ENOTDIR || snapshot::Vanished(abs);
    }
    struct stat st {};
    if (::fstatat(fd_.get(), abs.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
  }

 private:
  std::string dir_;
  UniqueFd fd_;
  int open_errno_ = 0;
};

// The bytes of a regular file, without following a link; nullopt when it
// has gone or is no regular file any more (the walk would have left it
// out). `after` is its state once read, `stable` whether it held still.
std::optional<std::string> ReadVouched(const std::string& abs, cache::FileStat& after, bool& stable) {
  UniqueFd fd(::open(abs.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
    throw Error(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  cache::FileStat before = cache::StatOf(st);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::strerror(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (::fstat(fd.get(), &st) != 0) throw Error(std::strerror(errno));
  after = cache::StatOf(st);
  stable = before.size == after.size && before.mtime_ns == after.mtime_ns;
  return data;
}

// One captured file, as the snapshot lists it. Path and language are the
// record's; the digest is held by the record or by the capture.
struct capturedFile {
  const filesource::FileInfo* rec = nullptr;
  std::string_view digest;  // content digest
  char id[32];              // File node identifier

  std::string_view ID() const { return {id, sizeof(id)}; }
};

// NodeID of a File node, through a hasher and a buffer reused for every file.
void FileID(cas::Blake3Hasher& h, std::string& buf, const filesource::FileInfo& rec, std::string_view digest,
            char out[32]) {
  graph::FileNodeIDInto(h, buf, rec.Path, rec.Lang, digest, out);
}

// NodeID over the canonical text of a payload.
std::string IDOfCanonical(std::string_view kind, std::string_view text) {
  cas::Blake3Hasher h;
  h.Update(kind);
  h.Update("\n");
  h.Update(text);
  return h.Finalize();
}

// What the file system says about a record the stat cache vouched for.
enum class Vouched : uint8_t { notVouched, vanished, objectMissing, objectStored };

// Calls f with each entry of the directory open as dir_fd; false when it
// cannot be listed, or not to the end.
bool ForEachEntry(int dir_fd, const std::function<void(const dirent&)>& f) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* e = ::readdir(d)) f(*e);
  const bool ok = errno == 0;
  ::closedir(d);
  return ok;
}

// The regular files of the object directory, for lookups by digest. Names
// are kept as they are listed, 64 bytes each; a digest's leading hex
// digits are random enough to hash as they stand.
class ObjectListing {
 public:
  // Lists the directory open as dir_fd; false when that fails.
  bool Read(int dir_fd) {
    struct stat st {};
    if (::fstat(dir_fd, &st) == 0) {
      names_.reserve(static_cast<size_t>(st.st_size) / 80 * kName);
      PrefaultForWrite(names_.data(), names_.capacity());
    }
    const bool ok = ForEachEntry(dir_fd, [&](const dirent& e) {
      if (std::strlen(e.d_name) != kName) return;
      if (e.d_type != DT_REG) {
        // Links and unknown types count as a lookup counts them: what they lead to.
        struct stat target {};
        if (::fstatat(dir_fd, e.d_name, &target, 0) != 0 || !S_ISREG(target.st_mode)) return;
      }
      names_.append(e.d_name, kName);
    });
    if (!ok) return false;
    const size_t n = names_.size() / kName;
    size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    slots_.reserve(slots);
    PrefaultForWrite(slots_.data(), slots * sizeof(uint32_t));
    slots_.assign(slots, 0);
    for (size_t i = 0; i < n; ++i) {
      size_t at = Slot(names_.data() + i * kName);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<uint32_t>(i + 1);
    }
    return true;
  }

  bool Has(std::string_view digest) const {
    if (slots_.empty() || !IsContentDigest(digest)) return false;
    for (size_t at = Slot(digest.data());; at = (at + 1) & (slots_.size() - 1)) {
      uint32_t slot = slots_[at];
      if (slot == 0) return false;
      if (std::memcmp(names_.data() + (slot - 1) * kName, digest.data(), kName) == 0) return true;
    }
  }

 private:
  static constexpr size_t kName = 64;

  size_t Slot(const char* name) const {
    uint64_t lead;
    std::memcpy(&lead, name, sizeof(lead));
    return static_cast<size_t>((lead * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }

  std::string names_;
  std::vector<uint32_t> slots_;  // 1 + index of a name; 0 is empty
};

// Whether one listing of the object directory, on one thread, ends sooner
// than looking up each of `lookups` names spread over the workers: a
// listed name costs about a tenth of a lookup, lookups on several threads
// run not much more than two and a half times as fast as on one, and a
// directory file takes some 80 bytes a name.
bool ListingIsCheaper(int dir_fd, size_t lookups) {
  struct stat st {};
  return lookups >= 256 && ::fstat(dir_fd, &st) == 0 && static_cast<uint64_t>(st.st_size) / 80 <= uint64_t{lookups} * 4;
}

// Strings kept one after another in one buffer, to be viewed in order.
class SortedStrings {
 public:
  void Add(std::string_view s) {
    at_.emplace_back(bytes_.size(), s.size());
    bytes_.append(s);
  }
  // Views into the strings, sorted, each once.
  std::vector<std::string_view> Views() const {
    std::vector<std::string_view> views;
    views.reserve(at_.size());
    for (auto [off, len] : at_) views.emplace_back(bytes_.data() + off, len);
    std::sort(views.begin(), views.end());
    views.erase(std::unique(views.begin(), views.end()), views.end());
    return views;
  }

 private:
  std::string bytes_;
  std::vector<std::pair<size_t, size_t>> at_;  // offset and length in bytes_
};

// The vouched-for records of one directory. A directory with many of them
// is listed once and its names looked up in the listing: a listed name
// costs about a fifteenth of a lookup, and a directory file takes some 32
// bytes an entry. Otherwise each name is looked up in the directory.
struct DirGroup {
  std::string_view dir;           // the directory's absolute path; empty: look paths up whole
  std::vector<uint32_t> records;  // record indices, in walk order
  std::once_flag listed;
  bool have_names = false;
  SortedStrings listing;
  std::vector<std::string_view> names;  // views into listing

  void List() {
    if (dir.empty() || records.size() < 8) return;
    UniqueFd fd(::open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) / 32 > 15 * records.size()) {
      return;
    }
    have_names = ForEachEntry(fd.get(), [&](const dirent& e) { listing.Add(e.d_name); });
    if (have_names) names = listing.Views();
  }

  bool Holds(std::string_view name) const { return std::binary_search(names.begin(), names.end(), name); }
};

// The checks of every vouched-for record, made on several threads: whether
// its file is still there and whether the object store holds its digest
// are most of an unchanged capture's time. The File identifier of each
// vouched-for record that is still there is computed on the way, into
// files[i]. Directories with many such records are listed instead of
// looking each name up, and so is the object directory when that is
// cheaper.
std::vector<Vouched> CheckVouched(graph::DB& db, const std::vector<filesource::FileInfo>& records,
                                  std::vector<capturedFile>& files, const ObjectListing* listed_before) {
  std::vector<Vouched> out(records.size(), Vouched::notVouched);
  // A missing or unreadable directory holds no object.
  UniqueFd objects(::open(db.ObjectsDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  // Records grouped by directory; those without a path on disk need no
  // lookup and form a group of their own.
  std::deque<DirGroup> groups;
  DirGroup& unchecked = groups.emplace_back();
  std::unordered_map<std::string_view, DirGroup*> by_dir;
  DirGroup* last = nullptr;
  size_t lookups = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& rec = records[i];
    if (rec.Content || rec.CachedDigest.empty()) continue;
    if (rec.AbsPath.empty()) {
      unchecked.records.push_back(static_cast<uint32_t>(i));
      continue;
    }
    ++lookups;
    const size_t slash = rec.AbsPath.rfind('/');
    std::string_view dir = slash == std::string::npos || slash == 0 ? std::string_view()
                                                                    : std::string_view(rec.AbsPath.data(), slash);
    if (!last || last->dir != dir) {
      auto [it, fresh] = by_dir.try_emplace(dir, nullptr);
      if (fresh) {
        it->second = &groups.emplace_back();
        it->second->dir = dir;
      }
      last = it->second;
    }
    last->records.push_back(static_cast<uint32_t>(i));
  }
  const bool list = listed_before != nullptr || (objects.valid() && ListingIsCheaper(objects.get(), lookups));

  // Tasks of at most kChunk records; the object directory is listed first.
  struct Chunk {
    DirGroup* group;
    size_t begin, end;  // into group->records
  };
  constexpr size_t kChunk = 512;
  std::vector<Chunk> chunks;
  for (auto& g : groups) {
    for (size_t at = 0; at < g.records.size(); at += kChunk) chunks.push_back({&g, at, std::min(at + kChunk, g.records.size())});
  }
  ObjectListing own_listing;
  const ObjectListing& listed = listed_before ? *listed_before : own_listing;
  std::latch objects_listed(listed_before ? 0 : 1);

  std::atomic<size_t> next{list && !listed_before ? size_t{0} : size_t{1}};
  std::mutex mu;
  std::exception_ptr failure;
  auto fail = [&] {
    std::lock_guard lock(mu);
    if (!failure) failure = std::current_exception();
    next = chunks.size() + 1;
  };
  auto run_chunk = [&](const Chunk& c, cas::Blake3Hasher& h, std::string& buf) {
    DirGroup& g = *c.group;
    const bool checked = &g != &unchecked;
    if (checked) std::call_once(g.listed, [&] { g.List(); });
    DirLookup dirs;
    for (size_t k = c.begin; k < c.end; ++k) {
      const uint32_t i = g.records[k];
      const auto& rec = records[i];
      if (checked) {
        const bool gone = g.have_names ? !g.Holds(std::string_view(rec.AbsPath).substr(g.dir.size() + 1))
                                       : dirs.Vanished(rec.AbsPath);
        if (gone) {
          out[i] = Vouched::vanished;
          continue;
        }
        if (!list && !HasObjectAt(objects.get(), rec.CachedDigest)) {
          out[i] = Vouched::objectMissing;
          continue;
        }
      }
      out[i] = Vouched::objectStored;
      FileID(h, buf, rec, rec.CachedDigest, files[i].id);
    }
    if (!list || !checked) return;
    objects_listed.wait();
    for (size_t k = c.begin; k < c.end; ++k) {
      const uint32_t i = g.records[k];
      if (out[i] != Vouched::objectStored) continue;
      if (!listed.Has(records[i].CachedDigest)) out[i] = Vouched::objectMissing;
    }
  };
  auto work = [&] {
    cas::Blake3Hasher h;
    std::string buf;
    for (size_t t; (t = next.fetch_add(1)) <= chunks.size();) {
      if (t == 0) {
        try {
          own_listing.Read(objects.get());
        } catch (...) {
          fail();
        }
        objects_listed.count_down();
        continue;
      }
      try {
        run_chunk(chunks[t - 1], h, buf);
      } catch (...) {
        fail();
      }
    }
  };
  RunWorkers(static_cast<unsigned>(std::min<size_t>(WorkerCount(), chunks.size() + (list && !listed_before ? 1 : 0))),
             [&](unsigned) { work(); });
  if (failure) std::rethrow_exception(failure);
  return out;
}

// The insert InsertNode runs, for a node whose identifier and canonical
// payload text are known.
void InsertKnownNode(graph::Tx& tx, std::string_view id, std::string_view kind, std::string_view text) {
  tx.Cached("INSERT OR IGNORE INTO nodes (id, kind, payload, created_at) VALUES (?, ?, ?, ?)")
      .BindAll(core::sqlite::Blob{id}, kind, text, cas::NowMs())
      .Run();
}

void AppendQuotedHex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t at = out.size();
  out.resize(at + 2 * bytes.size() + 2);
  char* p = out.data() + at;
  *p++ = '"';
  for (unsigned char c : bytes) {
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 0xf];
  }
  *p = '"';
}

// The canonical text of the Snapshot payload, written directly: a tree of
// ten thousand files would otherwise be built and sorted as JSON values
// twice (identifier and stored text). With a hasher the text is handed to
// it in pieces, each one dropped once hashed, and out holds none of it at
// the end; without, out holds it all.
void WriteSnapshotText(std::string& out, cas::Blake3Hasher* stream, const std::string& source_type,
                       const std::string& source_ref, const std::vector<capturedFile>& files) {
  constexpr size_t kPiece = 1 << 16;
  auto spill = [&] {
    if (stream != nullptr && out.size() >= kPiece) {
      stream->Update(out);
      out.clear();
    }
  };
  if (stream != nullptr) {
    out.reserve(kPiece + 4096);
  } else {
    // Enough when no string needs escaping.
    size_t size = 128 + source_type.size() + source_ref.size();
    for (const auto& f : files) size += 190 + f.digest.size() + f.rec->Lang.size() + f.rec->Path.size();
    out.reserve(out.size() + size);
  }
  out += "{\"fileCount\":";
  AppendJSONNumber(out, static_cast<double>(files.size()));
  out += ",\"fileDigests\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += ',';
    AppendQuotedHex(out, files[i].ID());
    spill();
  }
  out += "],\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    const capturedFile& f = files[i];
    if (i > 0) out += ',';
    out += "{\"contentDigest\":";
    AppendJSONString(out, f.digest);
    out += ",\"digest\":";
    AppendQuotedHex(out, f.ID());
    out += ",\"lang\":";
    AppendJSONString(out, f.rec->Lang);
    out += ",\"path\":";
    AppendJSONString(out, f.rec->Path);
    out += '}';
    spill();
  }
  out += "],\"sourceRef\":";
  AppendJSONString(out, source_ref);
  out += ",\"sourceType\":";
  AppendJSONString(out, source_type);
  out += '}';
  if (stream != nullptr) {
    stream->Update(out);
    out.clear();
  }
}

bool IDLess(const char* a, const char* b) { return std::memcmp(a, b, 32) < 0; }

// The files' identifiers in byte order, each once.
std::vector<const char*> SortedIDs(const std::vector<capturedFile>& files) {
  std::vector<const char*> ids;
  ids.reserve(files.size());
  for (const auto& f : files) ids.push_back(f.id);
  std::sort(ids.begin(), ids.end(), IDLess);
  ids.erase(std::unique(ids.begin(), ids.end(), [](const char* a, const char* b) { return std::memcmp(a, b, 32) == 0; }),
            ids.end());
  return ids;
}

using NodeKey = std::array<unsigned char, 32>;  // orders as memcmp does

// Moves at, within the sorted keys, to the first key not before id, and
// tells whether that key is id.
bool AdvanceTo(std::vector<NodeKey>::const_iterator& at, const std::vector<NodeKey>& keys, const char* id) {
  at = std::lower_bound(at, keys.end(), id, [](const NodeKey& k, const char* i) { return std::memcmp(k.data(), i, 32) < 0; });
  return at != keys.end() && std::memcmp(at->data(), id, 32) == 0;
}

// Whether every one of the sorted ids is among the sorted keys.
bool AllAmong(const std::vector<const char*>& ids, const std::vector<NodeKey>& keys) {
  auto key = keys.begin();
  for (const char* id : ids) {
    if (!AdvanceTo(key, keys, id)) return false;
  }
  return true;
}

// The HAS_FILE targets of a snapshot, sorted.
std::vector<NodeKey> SnapshotFileKeys(graph::Tx& tx, std::string_view snapshot_id) {
  std::vector<NodeKey> keys;
  auto rows = tx.Query("SELECT dst FROM edges WHERE src = ? AND type = 'HAS_FILE'", core::sqlite::Blob{snapshot_id});
  while (rows.Next()) {
    std::string_view dst = rows.TextView(0);
    if (dst.size() != 32) continue;
    std::memcpy(keys.emplace_back().data(), dst.data(), 32);
  }
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  return keys;
}

bool NodeStored(graph::Tx& tx, std::string_view id) {
  return tx.QueryRow("SELECT 1 FROM nodes WHERE id = ?", core::sqlite::Blob{id}).has_value();
}

// Whether the snapshot node exists with a HAS_FILE edge to each of the
// files. Every deletion of a node takes its edges along in the same
// transaction (collection, purge, trim), so the files' nodes exist too.
bool SnapshotStored(graph::Tx& tx, std::string_view snapshot_id, const std::vector<capturedFile>& files) {
  return NodeStored(tx, snapshot_id) && AllAmong(SortedIDs(files), SnapshotFileKeys(tx, snapshot_id));
}

}  // namespace

// What ReadAhead read for the next CreateSnapshot.
struct Creator::readAhead {
  std::optional<graph::Conn> conn;  // that read it; the snapshot's transaction runs on it
  int64_t version = 0;              // PRAGMA data_version before the reads
  std::string snapshot;             // the snapshot expected
  bool stored = false;              // its node exists
  std::vector<NodeKey> files;       // its HAS_FILE targets, sorted
  bool have_text = false;
  SortedStrings indexed;                     // the text index's paths
  std::vector<std::string_view> text_paths;  // views into indexed
  std::future<std::unique_ptr<ObjectListing>> objects;
};

Creator::Creator(graph::DB& db, const core::modulematch::Matcher* matcher) : db_(db), matcher_(matcher) {}

Creator::~Creator() = default;

void Creator::ReadAhead(std::string_view expected) {
  auto ahead = std::make_unique<readAhead>();
  ahead->snapshot.assign(expected);
  try {
    graph::Conn conn = db_.Lease();
    {
      // Read before the transaction begins: a write that lands in between
      // shows as a change, never as data read but not noticed.
      auto version = conn->Prepare("PRAGMA data_version");
      if (!version.Step()) return;
      ahead->version = version.Int(0);
    }
    graph::Tx tx = db_.BeginTxOn(std::move(conn), {.ReadOnly = true});
    if (!expected.empty()) {
      ahead->stored = NodeStored(tx, expected);
      if (ahead->stored) ahead->files = SnapshotFileKeys(tx, expected);
    }
    if (UniqueFd dir(::open(db_.ObjectsDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir.valid() && ListingIsCheaper(dir.get(), ahead->files.size())) {
      ahead->objects = std::async(std::launch::async, [dir = std::move(dir)]() -> std::unique_ptr<ObjectListing> {
        auto listing = std::make_unique<ObjectListing>();
        if (!listing->Read(dir.get())) return nullptr;
        return listing;
      });
    }
    if (!SkipTextIndex) {
      graph::ForEachFileTextRow(tx, ftsProject(db_.ObjectsDir()),
                                [&](int64_t, std::string_view path) { ahead->indexed.Add(path); });
      ahead->text_paths = ahead->indexed.Views();
      ahead->have_text = true;
    }
    ahead->conn.emplace(std::move(tx).CommitKeepingConnection());
  } catch (const std::exception& e) {
    Debugf("snapshot: reading ahead: {}", e.what());
    ahead->conn.reset();  // the objects' listing, when started, still serves
  }
  ahead_ = std::move(ahead);
}

std::string Creator::CreateSnapshot(const filesource::FileSource& source) {
  const std::vector<filesource::FileInfo>* records = nullptr;
  try {
    records = &source.GetFiles();
  } catch (const std::exception& e) {
    throw Error("getting files", e);
  }
  const std::string source_type = source.SourceType();
  const std::string source_ref = source.Identifier();

  // What ReadAhead read holds while no other connection has written since.
  std::unique_ptr<readAhead> ahead = std::move(ahead_);
  const bool on_ahead_conn = ahead && ahead->conn;
  // A tree of many new contents in a database still small, as a first
  // capture, fills it.
  size_t unread = 0;
  for (const auto& rec : *records) unread += rec.Content || rec.CachedDigest.empty();
  std::optional<graph::Tx> tx;
  try {
    graph::Conn conn = on_ahead_conn ? std::move(*ahead->conn) : db_.Lease();
    tx.emplace(unread >= kFillFiles ? db_.BeginFillTx(std::move(conn)) : db_.BeginTxOn(std::move(conn)));
  } catch (const std::exception& e) {
    throw Error("starting transaction", e);
  }
  bool ahead_holds = false;
  if (on_ahead_conn) {
    try {
      auto version = tx->QueryRow("PRAGMA data_version");
      ahead_holds = version && version->Int(0) == ahead->version;
    } catch (const std::exception&) {
    }
  }
  std::unique_ptr<ObjectListing> listed_before;
  if (ahead && ahead->objects.valid()) {
    try {
      listed_before = ahead->objects.get();
    } catch (const std::exception&) {
    }
  }

  std::unordered_map<std::string, std::string> module_ids;
  if (matcher_) {
    for (const auto& rule : matcher_->GetAllModules()) {
      if (module_ids.count(rule.Name)) continue;
      try {
        auto payload = matcher_->GetModulePayload(rule.Name);
        module_ids.emplace(rule.Name, graph::InsertNode(*tx, kinds::KindModule, payload.value()));
      } catch (const std::exception& e) {
        throw Error("inserting module", e);
      }
    }
  }

  const bool index_text = !SkipTextIndex && source_type == "directory";
  std::vector<ftsCandidate> candidates;
  std::deque<std::string> reread;   // bytes read here, viewed by candidates
  std::deque<std::string> digests;  // digests computed here, viewed by files and candidates
  // Objects reach the disk with one flush before the commit, not one each.
  auto objects = std::make_shared<graph::ObjectBatch>(db_);

  std::vector<capturedFile> files(records->size());
  if (index_text) {
    candidates.reserve(records->size());
    PrefaultForWrite(candidates.data(), records->size() * sizeof(ftsCandidate));
  }
  const std::vector<Vouched> vouched = CheckVouched(db_, *records, files, listed_before.get());
  // The contents read by the source are hashed on the workers now, and
  // stored beside the inserts below.
  std::vector<std::string_view> to_store;
  for (const auto& rec : *records) {
    if (rec.Content || rec.CachedDigest.empty()) to_store.push_back(rec.Content ? std::string_view(*rec.Content) : "");
  }
  const std::vector<std::string> stored_digests = graph::DigestAll(to_store);
  size_t next_stored = 0;
  // Module names per listed file, only with module rules.
  std::vector<std::vector<std::string>> modules;
  cas::Blake3Hasher hasher;
  std::string buf;
  bool all_vouched = true;
  size_t listed = 0;
  for (size_t i = 0; i < records->size(); ++i) {
    const filesource::FileInfo& rec = (*records)[i];
    capturedFile& f = files[listed];
    std::optional<std::string_view> content;
    bool known_id = false;
    if (rec.Content || rec.CachedDigest.empty()) {
      f.digest = stored_digests[next_stored++];
      content = rec.Content ? std::string_view(*rec.Content) : std::string_view();
      all_vouched = false;
    } else if (vouched[i] == Vouched::vanished) {
      continue;
    } else if (vouched[i] == Vouched::objectMissing) {
      // Vouched for by the stat cache, but its object is missing: the bytes
      // on disk are what gets stored, even when they no longer hash to the
      // cached digest, so the snapshot never names a missing object.
      cache::FileStat after;
      bool stable = false;
      std::optional<std::string> bytes;
      try {
        bytes = ReadVouched(rec.AbsPath, after, stable);
      } catch (const std::exception& e) {
        throw Error(fmt::format("reading file {}", rec.AbsPath), e);
      }
      if (!bytes) continue;
      try {
        f.digest = digests.emplace_back(objects->Add(*bytes));
      } catch (const std::exception& e) {
        throw Error("writing object", e);
      }
      if (f.digest != rec.CachedDigest && Cache && stable) {
        Cache->Update(rec.Path, after, std::string(f.digest), rec.Lang);
      }
      content = reread.emplace_back(std::move(*bytes));
      all_vouched = false;
    } else {
      // Vouched for and stored: not read; CheckVouched computed its identifier.
      f.digest = rec.CachedDigest;
      if (listed != i) std::memcpy(f.id, files[i].id, sizeof(f.id));
      known_id = true;
    }
    f.rec = &rec;
    if (!known_id) {
      try {
        FileID(hasher, buf, rec, f.digest, f.id);
      } catch (const std::exception& e) {
        throw Error("computing node ID", e);
      }
    }
    if (matcher_) modules.push_back(matcher_->MatchPath(rec.Path));
    if (index_text && graph::FTSIndexable(rec.Path, content ? content->size() : 0)) {
      candidates.push_back({.path = rec.Path, .content = content, .digest = f.digest});
    }
    ++listed;
  }
  files.resize(listed);
  // The new objects are written, flushed and given their names beside the
  // inserts below; the commit waits for their names. Their temporaries are
  // removed while the caller goes on, before the database closes.
  std::promise<void> published;
  std::shared_future<void> objects_published = published.get_future().share();
  // On every way out the writer is done with to_store before it goes.
  struct Await {
    std::shared_future<void> f;
    ~Await() { f.wait(); }
  } await_objects{objects_published};
  db_.WaitAtClose(std::async(std::launch::async, [&to_store, &stored_digests, objects, published = std::move(published)]() mutable {
    bool named = false;
    try {
      objects->AddAll(to_store, stored_digests);
      objects->Finish([&] {
        named = true;
        published.set_value();
      });
    } catch (...) {
      if (!named) published.set_exception(std::current_exception());
    }
  }));

  // A tree whose every file the stat cache vouched for was most likely
  // captured before: its identifier is then hashed from pieces of the text,
  // which is built whole only when the snapshot has to be inserted.
  std::string snapshot_text;
  std::string snapshot_id;
  if (all_vouched) {
    hasher.Reset();
    hasher.Update(kinds::KindSnapshot);
    hasher.Update("\n");
    WriteSnapshotText(snapshot_text, &hasher, source_type, source_ref, files);
    snapshot_id = hasher.Finalize();
  } else {
    WriteSnapshotText(snapshot_text, nullptr, source_type, source_ref, files);
    snapshot_id = IDOfCanonical(kinds::KindSnapshot, snapshot_text);
  }

  // A tree captured before as this very snapshot, with all its files and
  // HAS_FILE edges still in place, adds no row: the inserts below would all
  // be ignored, so they are left out.
  bool stored = false;
  try {
    stored = ahead_holds && snapshot_id == ahead->snapshot ? ahead->stored && AllAmong(SortedIDs(files), ahead->files)
                                                           : SnapshotStored(*tx, snapshot_id, files);
  } catch (const std::exception&) {
  }
  if (!stored) {
    // Most files of a changed tree are stored already: those of the
    // snapshot read ahead are known to be, and looking one of the others up
    // costs a fraction of an insert that is then ignored, unless lookups
    // keep finding nothing, as in a first capture. In identifier order,
    // each insert lands beside the last one in the node index instead of on
    // a page of its own.
    std::vector<const capturedFile*> by_id;
    by_id.reserve(files.size());
    for (const auto& f : files) by_id.push_back(&f);
    std::sort(by_id.begin(), by_id.end(), [](const capturedFile* a, const capturedFile* b) { return IDLess(a->id, b->id); });
    const std::vector<NodeKey>* known = ahead_holds ? &ahead->files : nullptr;
    std::vector<NodeKey>::const_iterator known_at = known ? known->cbegin() : std::vector<NodeKey>::const_iterator();
    constexpr size_t kTrialLookups = 64;
    size_t looked = 0, found = 0;
    core::sqlite::Statement* have = nullptr;
    for (const capturedFile* fp : by_id) {
      const capturedFile& f = *fp;
      if (known && AdvanceTo(known_at, *known, f.id)) continue;
      try {
        if (looked < kTrialLookups || found > 0) {
          if (!have) have = &tx->Cached("SELECT 1 FROM nodes WHERE id = ?");
          have->Reset();
          ++looked;
          if (have->Bind(1, core::sqlite::Blob{f.ID()}).Step()) {
            ++found;
            continue;
          }
        }
        buf.clear();
        graph::AppendFilePayload(buf, f.rec->Path, f.rec->Lang, f.digest);
        InsertKnownNode(*tx, f.ID(), kinds::KindFile, buf);
      } catch (const std::exception& e) {
        throw Error("inserting file", e);
      }
    }
    if (have != nullptr) have->Reset();
    if (snapshot_text.empty()) WriteSnapshotText(snapshot_text, nullptr, source_type, source_ref, files);
    try {
      InsertKnownNode(*tx, snapshot_id, kinds::KindSnapshot, snapshot_text);
    } catch (const std::exception& e) {
      throw Error("inserting snapshot", Error("inserting node", e));
    }
    // In identifier order too: three of the edge indexes lead with the
    // target. Readers get a snapshot's files in target order either way.
    for (const capturedFile* f : by_id) {
      try {
        graph::InsertEdge(*tx, snapshot_id, kinds::HAS_FILE, f->ID(), "");
      } catch (const std::exception& e) {
        throw Error("inserting HAS_FILE edge", e);
      }
    }
  }

  for (size_t i = 0; matcher_ && i < files.size(); ++i) {
    const capturedFile& f = files[i];
    for (const auto& name : modules[i]) {
      auto it = module_ids.find(name);
      if (it == module_ids.end()) continue;
      try {
        graph::InsertEdge(*tx, it->second, kinds::CONTAINS, f.ID(), snapshot_id);
      } catch (const std::exception& e) {
        throw Error("inserting CONTAINS edge", e);
      }
    }
  }

  // A tree whose files are all vouched for and all indexed leaves the
  // text index as it is; the rows read ahead are those of this moment.
  bool text_in_step = false;
  if (index_text && ahead_holds && ahead->have_text) {
    std::vector<std::string_view> paths;
    paths.reserve(candidates.size());
    bool any_content = false;
    for (const auto& c : candidates) {
      paths.push_back(c.path);
      any_content = any_content || c.content.has_value();
    }
    text_in_step = textIndexInStep(paths, any_content, ahead->text_paths);
  }

  // A failed text-index sync leaves the index as it was and the snapshot
  // is committed all the same.
  if (index_text && !text_in_step) {
    try {
      tx->SQL().Exec("SAVEPOINT text_index");
      try {
        syncFileText(*tx, candidates);
      } catch (...) {
        tx->SQL().Exec("ROLLBACK TO text_index");
        tx->SQL().Exec("RELEASE text_index");
        throw;
      }
      tx->SQL().Exec("RELEASE text_index");
    } catch (const std::exception& e) {
      fmt::print(stderr, "warning: capture: text-index sync: {}\n", e.what());
    }
  }

  try {
    objects_published.get();
  } catch (const std::exception& e) {
    throw Error("writing object", e);
  }
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    throw Error("committing transaction", e);
  }
  return snapshot_id;
}

std::vector<Node> Creator::GetSnapshotFiles(std::string_view snapshot_id) {
  std::vector<Node> out;
  auto edges = graph::GetEdges(db_, snapshot_id, kinds::HAS_FILE);
  // One read transaction for all the nodes instead of one each.
  graph::Tx rtx = db_.BeginTx({.ReadOnly = true});
  out.reserve(edges.size());
  for (const auto& e : edges) {
    if (auto node = graph::GetNode(rtx, e.Dst)) out.push_back(std::move(*node));
  }
  return out;
}

std::vector<Node> Creator::GetSymbolsInFile(std::string_view file_id, std::string_view snapshot_id) {
  std::vector<graph::Edge> edges;
  if (!snapshot_id.empty()) edges = graph::GetEdgesByContextAndDst(db_, snapshot_id, kinds::DEFINES_IN, file_id);
  if (edges.empty()) edges = graph::GetEdgesByDst(db_, kinds::DEFINES_IN, file_id);
  std::vector<Node> out;
  std::unordered_set<std::string> seen;
  for (const auto& e : edges) {
    if (!seen.insert(e.Src).second) continue;
    if (auto node = graph::GetNode(db_, e.Src)) out.push_back(std::move(*node));
  }
  return out;
}

}  // namespace zov::engine::snapshot
