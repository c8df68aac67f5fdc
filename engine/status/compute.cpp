#include <algorithm>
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
#include "engine/graph/objects.h"
#include "engine/graph/payload.h"
#include "engine/ref/resolver.h"
#include "engine/snapshot/snapshot.h"
#include "engine/status/status.h"

namespace zov::engine::status {

namespace {

std::unordered_map<std::string, std::string> BaselineFiles(graph::DB& db, std::string_view id) {
  try {
    return SnapshotFileDigests(db, id);
  } catch (const std::exception& e) {
    throw Error("getting snapshot files", e);
  }
}

// The baseline as (id, label); nullopt when no snapshot exists.
std::optional<std::pair<std::string, std::string>> ResolveBaseline(graph::DB& db, const std::string& against) {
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
  std::string texts[2];
  while (rows.Next()) {
    graph::PayloadTexts(rows.TextView(0), {"path", "digest"}, texts);
    visit(texts[0], texts[1]);
  }
}

std::unordered_map<std::string, std::string> SnapshotFileDigests(graph::DB& db, std::string_view snapshot_id) {
  std::unordered_map<std::string, std::string> out;
  ForEachSnapshotFile(db, snapshot_id,
                      [&](std::string_view path, std::string_view digest) { out[std::string(path)] = digest; });
  return out;
}

Result Compute(graph::DB& db, const Options& options) {
  const std::string dir = options.Dir.empty() ? "." : options.Dir;
  std::optional<std::string> cache_root;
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
  // Each snapshot file against the scanned record of its path, without a
  // copy of either list.
  TreeChanges r;
  const std::vector<filesource::FileInfo>& files = source.GetFiles();
  std::vector<char> in_base(files.size(), 0);
  ForEachSnapshotFile(db, snapshot_id, [&](std::string_view path, std::string_view digest) {
    const filesource::FileInfo* f = source.Find(path);
    if (!f) {
      if (r.BaseDigests.try_emplace(std::string(path), digest).second) r.Deleted.emplace_back(path);
      return;
    }
    char& seen = in_base[static_cast<size_t>(f - files.data())];
    if (seen) return;  // a path listed twice counts once
    seen = 1;
    bool same = f->Content ? digest == core::cas::Blake3HashHex(*f->Content) : digest == f->CachedDigest;
    if (same) return;
    r.Modified.push_back(f->Path);
    r.BaseDigests.try_emplace(f->Path, digest);
  });
  for (size_t i = 0; i < files.size(); ++i)
    if (!in_base[i]) r.Added.push_back(files[i].Path);
  std::sort(r.Added.begin(), r.Added.end());
  std::sort(r.Modified.begin(), r.Modified.end());
  std::sort(r.Deleted.begin(), r.Deleted.end());
  return r;
}

SemanticResult AnalyzeSemantic(graph::DB& db, const Result& r, const SemanticOptions& options) {
  SemanticResult out;
  if (r.Modified.empty()) return out;
  // Old contents of the modified paths only.
  std::unordered_map<std::string, std::string> wanted;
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
    if (old == wanted.end() || old->second.empty()) continue;
    std::optional<std::string> now;
    try {
      now = ReadFileIfExists(lexpath::Join(dir, path));
    } catch (const std::exception&) {
    }
    if (!now) continue;
    std::vector<core::detect::ChangeType> changes;
    try {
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
