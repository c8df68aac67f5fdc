/*
 * Works out how a working directory differs from a snapshot in the graph store. Compute scans the
 * directory, optionally through the stat cache, resolves the baseline and hands both to
 * CompareTree. CompareTree computes the File node identifier each scanned file would have and
 * reads payloads only for the snapshot's nodes that match none. AnalyzeSemantic then takes
 * Compute's Result, reads the old and current text of each modified path and counts the kinds of
 * change the detector reports.
 */
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "core/base/error.h"
#include "core/base/lexpath.h"
#include "core/base/file.h"
#include "core/cas/cas.h"
#include "core/detect/detector.h"
#include "core/parse/parser.h"
#include "engine/dirio/dirio.h"
#include "engine/gitio/gitio.h"
#include "engine/graph/filenode.h"
#include "engine/graph/objects.h"
#include "engine/graph/payload.h"
#include "engine/ref/resolver.h"
#include "engine/snapshot/snapshot.h"
#include "engine/status/status.h"

namespace zov::engine::status {

namespace {

// Same as SnapshotFileDigests, with any failure rethrown under the context used for the snapshot's
// files.
std::unordered_map<std::string, std::string> BaselineFiles(graph::DB& db, std::string_view id) {
  try {
    return SnapshotFileDigests(db, id);
  } catch (const std::exception& e) {
    throw Error("getting snapshot files", e);
  }
}

// The baseline as (id, label); nullopt when no snapshot exists.
std::optional<std::pair<std::string, std::string>> ResolveBaseline(graph::DB& db, const std::string& against) {
  // An explicit baseline that fails to resolve is an error; only the default @snap:last may be
  // missing, giving nullopt.
  ref::Resolver resolver(db);
  if (!against.empty()) {
    try {
      return std::make_pair(resolver.Resolve(against, "Snapshot").ID, against);
    } catch (const std::exception& e) {
      throw Error("resolving baseline '" + against + "'", e);
    }
  }
  try {
    return std::make_pair(resolver.Resolve("@snap:last", "Snapshot").ID, std::string("snap.latest"));
  } catch (const ref::NotFoundError&) {
    return std::nullopt;
  }
}

}  // namespace

void ForEachSnapshotFile(graph::DB& db, std::string_view snapshot_id,
                         const std::function<void(std::string_view path, std::string_view digest)>& visit) {
  // One join instead of a read per file: a snapshot has thousands. The two
  // texts are read from the payload here, as the payload readers take them.
  auto rows = db.Query("SELECT n.payload FROM edges e JOIN nodes n ON n.id = e.dst WHERE e.src = ? AND e.type = ?",
                       core::sqlite::Blob{snapshot_id}, core::graph::HAS_FILE);
  // Reused for every row, so the views given to visit are overwritten by the next row; a visitor
  // that keeps them must copy them.
  std::string texts[2];
  while (rows.Next()) {
    graph::PayloadTexts(rows.TextView(0), {"path", "digest"}, texts);
    visit(texts[0], texts[1]);
  }
}

// Keyed by path; if two rows share a path, the later one's digest wins.
std::unordered_map<std::string, std::string> SnapshotFileDigests(graph::DB& db, std::string_view snapshot_id) {
  std::unordered_map<std::string, std::string> out;
  ForEachSnapshotFile(db, snapshot_id,
                      [&](std::string_view path, std::string_view digest) { out[std::string(path)] = digest; });
  return out;
}

Result Compute(graph::DB& db, const Options& options) {
  const std::string dir = options.Dir.empty() ? "." : options.Dir;
  std::optional<std::string> cache_root;
  // With UseCache the cache root is CacheDir, or the scanned directory when that is empty; without
  // UseCache no root is passed.
  if (options.UseCache) cache_root = options.CacheDir.empty() ? dir : options.CacheDir;
  std::unique_ptr<dirio::DirectorySource> source;
  try {
    source = ScanDirectory(dir, cache_root);
  } catch (const std::exception& e) {
    throw Error("opening directory", e);
  }

  Result r;
  auto baseline = ResolveBaseline(db, options.Against);
  if (!baseline) {
    r.NoBaseline = true;
    for (const auto& f : source->GetFiles()) r.Added.push_back(f.Path);
    std::sort(r.Added.begin(), r.Added.end());
    return r;
  }
  r.BaselineID = baseline->first;
  r.BaselineRef = baseline->second;

  TreeChanges changes;
  try {
    changes = CompareTree(db, r.BaselineID, *source);
  } catch (const std::exception& e) {
    throw Error("getting snapshot files", e);
  }
  r.Added = std::move(changes.Added);
  r.Modified = std::move(changes.Modified);
  r.Deleted = std::move(changes.Deleted);
  return r;
}

TreeChanges CompareTree(graph::DB& db, std::string_view snapshot_id, const dirio::DirectorySource& source) {
  const std::vector<filesource::FileInfo>& files = source.GetFiles();
  // The File node each scanned file would have: where the snapshot has
  // that very node, path and content agree and nothing needs reading.
  constexpr size_t kID = 32;
  std::vector<char> expected(files.size() * kID);
  // A file read during the scan is hashed here; one the stat cache vouched for has no Content and
  // its cached digest is used instead. Each worker reuses its own hasher and buffer and writes
  // only its own 32-byte slot of expected.
  dirio::ParallelFor(files.size(), 512, [&](size_t i) {
    const filesource::FileInfo& f = files[i];
    thread_local core::cas::Blake3Hasher h;
    thread_local std::string buf;
    graph::FileNodeIDInto(h, buf, f.Path, f.Lang, f.Content ? core::cas::Blake3HashHex(*f.Content) : f.CachedDigest,
                          expected.data() + i * kID);
  });
  // Open addressing by the identifiers' first bytes (they are hashes): file
  // index + 1 per slot, 0 when empty.
  size_t slots = 2;
  while (slots < 2 * files.size()) slots *= 2;
  // slots is the least power of two that is at least 2 and at least twice the file count (3 files:
  // 2, 4, 8, so 8), so at most half the slots fill and the mask in slot_of works.
  std::vector<uint32_t> by_id(slots, 0);
  auto slot_of = [&](std::string_view id) {
    uint64_t h = 0;
    std::memcpy(&h, id.data(), sizeof h);
    return static_cast<size_t>(h) & (slots - 1);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    size_t at = slot_of(std::string_view(expected.data() + i * kID, kID));
    while (by_id[at] != 0) at = (at + 1) & (slots - 1);
    by_id[at] = static_cast<uint32_t>(i + 1);
  }
  auto find_id = [&](std::string_view id) -> std::optional<size_t> {
    if (id.size() != kID) return std::nullopt;
    // Stops at the first empty slot, which exists because the table is at most half full; an empty
    // tree gives two empty slots and every lookup misses.
    for (size_t at = slot_of(id);; at = (at + 1) & (slots - 1)) {
      uint32_t slot = by_id[at];
      if (slot == 0) return std::nullopt;
      if (std::memcmp(expected.data() + (slot - 1) * kID, id.data(), kID) == 0) return slot - 1;
    }
  };

  // The snapshot's File nodes (every deletion of a node takes its edges
  // along, so they exist); those matching no scanned file are read.
  std::vector<char> in_base(files.size(), 0);
  std::vector<std::string> unmatched;
  {
    // Each HAS_FILE target equal to some scanned file's expected identifier is that file,
    // unchanged; the rest are collected and read below.
    auto rows = db.Query(
        "SELECT dst FROM edges WHERE src = ? AND type = ?",
        core::sqlite::Blob{snapshot_id}, core::graph::HAS_FILE);
    while (rows.Next()) {
      if (auto i = find_id(rows.TextView(0)))
        in_base[*i] = 1;
      else
        unmatched.emplace_back(rows.TextView(0));
    }
  }

  TreeChanges r;
  if (!unmatched.empty()) {
    graph::Conn conn = db.Lease();
    core::sqlite::Statement& st = conn.Cached("SELECT payload FROM nodes WHERE id = ?");
    std::string texts[2];
    for (const std::string& id : unmatched) {
      st.Reset();
      st.Bind(1, core::sqlite::Blob{id});
      if (!st.Step()) continue;  // gone since: it names no file
      graph::PayloadTexts(st.TextView(0), {"path", "digest"}, texts);
      const filesource::FileInfo* f = source.Find(texts[0]);
      if (!f) {
        // A baseline path absent from the scan is deleted; try_emplace keeps a path that two nodes
        // share from being listed twice.
        if (r.BaseDigests.try_emplace(texts[0], texts[1]).second) r.Deleted.push_back(texts[0]);
        continue;
      }
      // The file's in_base flag, already set by an identifier match or by an earlier unmatched
      // node with the same path.
      char& seen = in_base[static_cast<size_t>(f - files.data())];
      if (seen) continue;  // a path listed twice counts once
      seen = 1;
      // Same path and content under another language word is no change.
      bool same = f->Content ? texts[1] == core::cas::Blake3HashHex(*f->Content) : texts[1] == f->CachedDigest;
      if (same) continue;
      r.Modified.push_back(f->Path);
      r.BaseDigests.try_emplace(f->Path, texts[1]);
    }
  }
  // Scanned files that no baseline node accounted for, by identifier or by path, are the added
  // ones.
  for (size_t i = 0; i < files.size(); ++i)
    if (!in_base[i]) r.Added.push_back(files[i].Path);
  std::sort(r.Added.begin(), r.Added.end());
  std::sort(r.Modified.begin(), r.Modified.end());
  std::sort(r.Deleted.begin(), r.Deleted.end());
  return r;
}

SemanticResult AnalyzeSemantic(graph::DB& db, const Result& r, const SemanticOptions& options) {
  SemanticResult out;
  // Zero results when nothing was modified; added and deleted paths are never examined.
  if (r.Modified.empty()) return out;
  // Old contents of the modified paths only.
  std::unordered_map<std::string, std::string> wanted;
  // An empty string marks a modified path whose old content is not yet read; a failed read removes
  // the path so it is skipped below.
  for (const auto& p : r.Modified) wanted.emplace(p, "");
  for (const auto& [path, digest] : BaselineFiles(db, r.BaselineID)) {
    auto it = wanted.find(path);
    if (it == wanted.end() || digest.empty()) continue;
    try {
      it->second = graph::ReadObject(db, digest);
    } catch (const std::exception&) {
      wanted.erase(it);
    }
  }

  const std::string dir = options.Dir.empty() ? "." : options.Dir;
  core::detect::Detector detector = core::detect::NewDetector(core::parse::NewParser());
  for (const auto& path : r.Modified) {
    auto old = wanted.find(path);
    // Skipped: paths whose old object could not be read, and also those whose old content is
    // empty.
    if (old == wanted.end() || old->second.empty()) continue;
    std::optional<std::string> now;
    try {
      now = ReadFileIfExists(lexpath::Join(dir, path));
    } catch (const std::exception&) {
    }
    if (!now) continue;
    std::vector<core::detect::ChangeType> changes;
    try {
      // The language is guessed from the path; a detector failure skips this file rather than
      // ending the analysis.
      changes = detector.DetectChanges(path, old->second, *now, "", gitio::DetectLang(path));
    } catch (const std::exception&) {
      continue;
    }
    if (changes.empty()) continue;
    ++out.AffectedFiles;
    for (auto& c : changes) {
      ++out.CategoryCounts[c.Category];
      out.ChangeTypes.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace zov::engine::status
