#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/error.h"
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

// One captured file, as the snapshot lists it.
struct capturedFile {
  std::string id;  // File node identifier, 32 bytes
  std::string path;
  std::string lang;
  std::string digest;  // content digest
  std::vector<std::string> modules;
};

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
// has gone. `after` is its state once read, `stable` whether it held still.
std::optional<std::string> ReadVouched(const std::string& abs, cache::FileStat& after, bool& stable) {
  UniqueFd fd(::open(abs.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Error(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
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

// The insert InsertNode runs, for a File whose identifier is known.
void InsertFileNode(graph::Tx& tx, std::string_view id, const nlohmann::json& payload) {
  try {
    std::string text = graph::EncodePayload(payload);
    tx.Cached("INSERT OR IGNORE INTO nodes (id, kind, payload, created_at) VALUES (?, ?, ?, ?)")
        .BindAll(core::sqlite::Blob{id}, kinds::KindFile, text, cas::NowMs())
        .Run();
  } catch (const std::exception& e) {
    throw Error("inserting file", e);
  }
}

}  // namespace

Creator::Creator(graph::DB& db, const core::modulematch::Matcher* matcher) : db_(db), matcher_(matcher) {}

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

  std::vector<capturedFile> files;
  files.reserve(records->size());
  for (const auto& rec : *records) {
    capturedFile f{.path = rec.Path, .lang = rec.Lang};
    std::optional<std::string_view> content;
    nlohmann::json payload;
    if (rec.Content || rec.CachedDigest.empty()) {
      std::string_view bytes = rec.Content ? std::string_view(*rec.Content) : std::string_view();
      try {
        f.digest = graph::WriteObject(db_, bytes);
      } catch (const std::exception& e) {
        throw Error("writing object", e);
      }
      content = bytes;
      payload = {{"path", f.path}, {"lang", f.lang}, {"digest", f.digest}};
      try {
        f.id = graph::InsertNode(*tx, kinds::KindFile, payload);
      } catch (const std::exception& e) {
        throw Error("inserting file", e);
      }
    } else {
      // Vouched for by the stat cache: not read, unless its object is
      // missing. Then the bytes on disk are what gets stored, even when they
      // no longer hash to the cached digest, so the snapshot never names a
      // missing object.
      if (!rec.AbsPath.empty() && Vanished(rec.AbsPath)) continue;
      f.digest = rec.CachedDigest;
      if (!rec.AbsPath.empty() && !HasObject(db_, f.digest)) {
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
          f.digest = graph::WriteObject(db_, *bytes);
        } catch (const std::exception& e) {
          throw Error("writing object", e);
        }
        if (f.digest != rec.CachedDigest && Cache && stable) Cache->Update(rec.Path, after, f.digest, f.lang);
        content = reread.emplace_back(std::move(*bytes));
      }
      payload = {{"path", f.path}, {"lang", f.lang}, {"digest", f.digest}};
      try {
        f.id = cas::NodeID(kinds::KindFile, payload);
      } catch (const std::exception& e) {
        throw Error("computing node ID", e);
      }
      InsertFileNode(*tx, f.id, payload);
    }
    if (matcher_) f.modules = matcher_->MatchPath(f.path);
    if (index_text && graph::FTSIndexable(f.path, content ? content->size() : 0)) {
      candidates.push_back({.path = f.path, .content = content, .digest = f.digest});
    }
    files.push_back(std::move(f));
  }

  nlohmann::json file_digests = nlohmann::json::array();
  nlohmann::json file_list = nlohmann::json::array();
  for (const auto& f : files) {
    std::string hex = cas::BytesToHex(f.id);
    file_digests.push_back(hex);
    file_list.push_back({{"path", f.path}, {"lang", f.lang}, {"digest", hex}, {"contentDigest", f.digest}});
  }
  nlohmann::json snapshot = {{"sourceType", source_type},
                             {"sourceRef", source_ref},
                             {"fileCount", files.size()},
                             {"fileDigests", std::move(file_digests)},
                             {"files", std::move(file_list)}};
  std::string snapshot_id;
  try {
    snapshot_id = graph::InsertNode(*tx, kinds::KindSnapshot, snapshot);
  } catch (const std::exception& e) {
    throw Error("inserting snapshot", e);
  }

  for (const auto& f : files) {
    try {
      graph::InsertEdge(*tx, snapshot_id, kinds::HAS_FILE, f.id, "");
    } catch (const std::exception& e) {
      throw Error("inserting HAS_FILE edge", e);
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

std::vector<Node> Creator::GetSnapshotFiles(std::string_view snapshot_id) {
  std::vector<Node> out;
  for (const auto& e : graph::GetEdges(db_, snapshot_id, kinds::HAS_FILE)) {
    if (auto node = graph::GetNode(db_, e.Dst)) out.push_back(std::move(*node));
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
