#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <thread>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/fd.h"
#include "core/cas/cas.h"
#include "core/sqlite/sqlite.h"
#include "engine/graph/edges.h"
#include "engine/graph/filetext.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/payload.h"
#include "engine/graph/reads.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {

namespace cas = core::cas;
namespace kinds = core::graph;

namespace {

bool IsContentDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the object store holds a file of that digest; any doubt counts as
// missing, and a name that is no digest is never looked up.
bool HasObject(graph::DB& db, std::string_view digest) {
  if (!IsContentDigest(digest)) return false;
  struct stat st {};
  return ::stat((db.ObjectsDir() + "/" + std::string(digest)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Vanished(const std::string& abs) {
  struct stat st {};
  if (::lstat(abs.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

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

// What the file system says about a record the stat cache vouched for.
enum class Vouched : uint8_t { notVouched, vanished, objectMissing, objectStored };

// The checks of every vouched-for record, made on several threads: two
// lookups per file are most of an unchanged capture's time.
// The regular files of the object directory, when one listing costs less
// than looking up each of `lookups` names; nullopt otherwise.
std::optional<std::unordered_set<std::string>> ListObjects(const std::string& dir, size_t lookups) {
  struct stat st {};
  // A directory file takes some 80 bytes a name.
  if (lookups < 256 || ::stat(dir.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) / 80 > lookups * 4) {
    return std::nullopt;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::unordered_set<std::string> names;
  names.reserve(lookups);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!IsContentDigest(name)) continue;
    if (e->d_type != DT_REG) {
      // Links and unknown types count as HasObject counts them: what they lead to.
      struct stat target {};
      if (::fstatat(::dirfd(d), e->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode)) continue;
    }
    names.emplace(name);
  }
  ::closedir(d);
  return names;
}

std::vector<Vouched> CheckVouched(graph::DB& db, const std::vector<filesource::FileInfo>& records) {
  std::vector<Vouched> out(records.size(), Vouched::notVouched);
  size_t lookups = 0;
  for (const auto& rec : records) lookups += !rec.Content && !rec.CachedDigest.empty() && !rec.AbsPath.empty();
  const auto listed = ListObjects(db.ObjectsDir(), lookups);
  auto stored = [&](const std::string& digest) {
    return listed ? IsContentDigest(digest) && listed->contains(digest) : HasObject(db, digest);
  };
  auto check = [&](size_t i) {
    const auto& rec = records[i];
    if (rec.Content || rec.CachedDigest.empty()) return;
    if (!rec.AbsPath.empty() && Vanished(rec.AbsPath)) {
      out[i] = Vouched::vanished;
      return;
    }
    out[i] = rec.AbsPath.empty() || stored(rec.CachedDigest) ? Vouched::objectStored : Vouched::objectMissing;
  };
  constexpr size_t kPerThread = 256;
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  workers = static_cast<unsigned>(std::min<size_t>(workers, records.size() / kPerThread + 1));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < records.size();) check(i);
  };
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return out;
}

// The insert InsertNode runs, for a node whose identifier and canonical
// payload text are known.
void InsertKnownNode(graph::Tx& tx, std::string_view id, std::string_view kind, const std::string& text) {
  tx.Cached("INSERT OR IGNORE INTO nodes (id, kind, payload, created_at) VALUES (?, ?, ?, ?)")
      .BindAll(core::sqlite::Blob{id}, kind, text, cas::NowMs())
      .Run();
}

// NodeID over the canonical text of a payload.
std::string IDOfCanonical(std::string_view kind, std::string_view text) {
  cas::Blake3Hasher h;
  h.Update(kind);
  h.Update("\n");
  h.Update(text);
  return h.Finalize();
}

// The canonical text of a File payload {path, lang, digest}, written
// directly: keys in byte order, strings as CanonicalJSON writes them.
std::string FilePayloadText(const std::string& path, const std::string& lang, const std::string& digest) {
  std::string out;
  out.reserve(path.size() + lang.size() + digest.size() + 32);
  out += "{\"digest\":";
  AppendJSONString(out, digest);
  out += ",\"lang\":";
  AppendJSONString(out, lang);
  out += ",\"path\":";
  AppendJSONString(out, path);
  out += '}';
  return out;
}

}  // namespace

Creator::Creator(graph::DB& db, const core::modulematch::Matcher* matcher) : db_(db), matcher_(matcher) {}

// The canonical text of the Snapshot payload, written directly: a tree of
// ten thousand files would otherwise be built and sorted as JSON values
// twice (identifier and stored text).
std::string Creator::snapshotPayloadText(const std::string& source_type, const std::string& source_ref,
                                         const std::vector<capturedFile>& files) {
  std::string out;
  out.reserve(files.size() * 300 + source_ref.size() + 128);
  out += "{\"fileCount\":";
  AppendJSONNumber(out, static_cast<double>(files.size()));
  out += ",\"fileDigests\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += ',';
    AppendJSONString(out, cas::BytesToHex(files[i].id));
  }
  out += "],\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    const capturedFile& f = files[i];
    if (i > 0) out += ',';
    out += "{\"contentDigest\":";
    AppendJSONString(out, f.digest);
    out += ",\"digest\":";
    AppendJSONString(out, cas::BytesToHex(f.id));
    out += ",\"lang\":";
    AppendJSONString(out, f.lang);
    out += ",\"path\":";
    AppendJSONString(out, f.path);
    out += '}';
  }
  out += "],\"sourceRef\":";
  AppendJSONString(out, source_ref);
  out += ",\"sourceType\":";
  AppendJSONString(out, source_type);
  out += '}';
  return out;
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

  std::optional<graph::Tx> tx;
  try {
    tx.emplace(db_.BeginTx());
  } catch (const std::exception& e) {
    throw Error("starting transaction", e);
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
  std::deque<std::string> reread;  // bytes read here, viewed by candidates
  // Objects reach the disk with one flush before the commit, not one each.
  graph::ObjectBatch objects(db_);

  const std::vector<Vouched> vouched = CheckVouched(db_, *records);
  std::vector<capturedFile> files;
  files.reserve(records->size());
  for (size_t i = 0; i < records->size(); ++i) {
    const filesource::FileInfo& rec = (*records)[i];
    capturedFile f{.path = rec.Path, .lang = rec.Lang};
    std::optional<std::string_view> content;
    if (rec.Content || rec.CachedDigest.empty()) {
      std::string_view bytes = rec.Content ? std::string_view(*rec.Content) : std::string_view();
      try {
        f.digest = objects.Add(bytes);
      } catch (const std::exception& e) {
        throw Error("writing object", e);
      }
      content = bytes;
    } else {
      // Vouched for by the stat cache: not read, unless its object is
      // missing. Then the bytes on disk are what gets stored, even when they
      // no longer hash to the cached digest, so the snapshot never names a
      // missing object.
      if (vouched[i] == Vouched::vanished) continue;
      f.digest = rec.CachedDigest;
      if (vouched[i] == Vouched::objectMissing) {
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
          f.digest = objects.Add(*bytes);
        } catch (const std::exception& e) {
          throw Error("writing object", e);
        }
        if (f.digest != rec.CachedDigest && Cache && stable) Cache->Update(rec.Path, after, f.digest, f.lang);
        content = reread.emplace_back(std::move(*bytes));
      }
    }
    try {
      f.payload = FilePayloadText(f.path, f.lang, f.digest);
    } catch (const std::exception& e) {
      throw Error("computing node ID", e);
    }
    f.id = IDOfCanonical(kinds::KindFile, f.payload);
    if (matcher_) f.modules = matcher_->MatchPath(f.path);
    if (index_text && graph::FTSIndexable(f.path, content ? content->size() : 0)) {
      candidates.push_back({.path = f.path, .content = content, .digest = f.digest});
    }
    files.push_back(std::move(f));
  }
  try {
    objects.Finish();
  } catch (const std::exception& e) {
    throw Error("writing object", e);
  }

  std::string snapshot_text = snapshotPayloadText(source_type, source_ref, files);
  const std::string snapshot_id = IDOfCanonical(kinds::KindSnapshot, snapshot_text);

  // A tree captured before as this very snapshot, with all its files and
  // HAS_FILE edges still in place, adds no row: the inserts below would all
  // be ignored, so they are left out.
  bool stored = false;
  try {
    stored = snapshotStored(*tx, snapshot_id, files);
  } catch (const std::exception&) {
  }
  if (!stored) {
    for (const auto& f : files) {
      try {
        InsertKnownNode(*tx, f.id, kinds::KindFile, f.payload);
      } catch (const std::exception& e) {
        throw Error("inserting file", e);
      }
    }
    try {
      InsertKnownNode(*tx, snapshot_id, kinds::KindSnapshot, snapshot_text);
    } catch (const std::exception& e) {
      throw Error("inserting snapshot", Error("inserting node", e));
    }
  }

  for (const auto& f : files) {
    if (!stored) {
      try {
        graph::InsertEdge(*tx, snapshot_id, kinds::HAS_FILE, f.id, "");
      } catch (const std::exception& e) {
        throw Error("inserting HAS_FILE edge", e);
      }
    }
    for (const auto& name : f.modules) {
      auto it = module_ids.find(name);
      if (it == module_ids.end()) continue;
      try {
        graph::InsertEdge(*tx, it->second, kinds::CONTAINS, f.id, snapshot_id);
      } catch (const std::exception& e) {
        throw Error("inserting CONTAINS edge", e);
      }
    }
  }

  try {
    tx->Commit();
  } catch (const std::exception& e) {
    throw Error("committing transaction", e);
  }

  if (index_text) {
    try {
      syncFileText(candidates);
    } catch (const std::exception& e) {
      fmt::print(stderr, "warning: capture: text-index sync: {}\n", e.what());
    }
  }
  return snapshot_id;
}

bool Creator::snapshotStored(graph::Tx& tx, std::string_view snapshot_id, const std::vector<capturedFile>& files) {
  if (!tx.QueryRow("SELECT 1 FROM nodes WHERE id = ?", core::sqlite::Blob{snapshot_id})) return false;
  std::unordered_set<std::string> want;
  want.reserve(files.size());
  for (const auto& f : files) want.insert(f.id);
  size_t found = 0;
  auto rows = tx.Query(
      "SELECT e.dst FROM edges e JOIN nodes n ON n.id = e.dst WHERE e.src = ? AND e.type = 'HAS_FILE'",
      core::sqlite::Blob{snapshot_id});
  while (rows.Next()) {
    if (want.contains(std::string(rows.TextView(0)))) ++found;
  }
  return found == want.size();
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
