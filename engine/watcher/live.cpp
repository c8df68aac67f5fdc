// The live graph update: one changed or removed file at a time, on the batch
// thread. History is never rewritten: new content gets a File node of its
// own and only the latest snapshot's HAS_FILE edge moves to it; the edges of
// a File node that another snapshot holds are never changed.
#include <sys/stat.h>

#include <set>
#include <unordered_set>

#include "core/base/file.h"
#include "core/cas/cas.h"
#include "core/graph/graph.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/reads.h"
#include "engine/watcher/impl.h"

namespace zov::engine::watcher {
namespace cg = core::graph;

namespace {

nlohmann::json SymbolPayload(const core::parse::Symbol& s) {
  return {{"fqName", s.Name},
          {"kind", s.Kind},
          {"signature", s.Signature},
          {"range",
           {{"startLine", s.Range.Start.Row},
            {"startCol", s.Range.Start.Column},
            {"endLine", s.Range.End.Row},
            {"endCol", s.Range.End.Column}}}};
}

// obj.save and pkg::save both call save.
std::string CalleeBaseName(std::string name) {
  if (size_t at = name.rfind("::"); at != std::string::npos) name = name.substr(at + 2);
  if (size_t at = name.rfind('.'); at != std::string::npos) name = name.substr(at + 1);
  return name;
}

template <typename F>
void Try(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
    // single graph writes that fail are skipped; the update goes on
  }
}

std::vector<cg::Edge> EdgesFrom(graph::DB& db, const std::string& src, std::string_view type) {
  try {
    return graph::GetEdges(db, src, type);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<cg::Edge> EdgesInto(graph::DB& db, const std::string& dst, std::string_view type) {
  try {
    return graph::GetEdgesByDst(db, type, dst);
  } catch (const std::exception&) {
    return {};
  }
}

// Whether a snapshot other than latest holds the File node; a failed read
// counts as held, so nothing is changed on a guess.
bool HeldElsewhere(graph::DB& db, const std::string& file_id, const std::string& latest) {
  try {
    for (const cg::Edge& e : graph::GetEdgesByDst(db, cg::HAS_FILE, file_id)) {
      if (e.Src != latest) return true;
    }
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

constexpr std::string_view kFileRelations[] = {cg::IMPORTS, cg::CALLS, cg::TESTS};

}  // namespace

std::optional<std::string> Watcher::Impl::LatestSnapshot() {
  try {
    auto row = db.QueryRow("SELECT target_id FROM refs WHERE name = ?", std::string_view("snap.latest"));
    if (row && !row->IsNull(0)) {
      std::string id = row->Text(0);
      if (!id.empty()) return id;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Fills the maps from the latest snapshot, again whenever snap.latest has
// moved since: maps of an older snapshot would put a second File node for a
// path into the new one.
void Watcher::Impl::FillMaps(const std::string& latest) {
  if (mapsFilled && mapsSnapshot == latest) return;
  mapsFilled = true;
  mapsSnapshot = latest;
  fileMap.clear();
  exportMap.clear();
  if (latest.empty()) return;
  std::vector<cg::Edge> has_file;
  try {
    has_file = graph::GetEdges(db, latest, cg::HAS_FILE);
  } catch (const std::exception&) {
    return;
  }
  for (const cg::Edge& e : has_file) {
    Try([&] {
      auto node = graph::GetNode(db, e.Dst);
      if (!node) return;
      auto path = node->Payload.find("path");
      if (path != node->Payload.end() && path->is_string() && !path->get<std::string>().empty()) {
        fileMap[path->get<std::string>()] = node->ID;
      }
    });
  }
  // One query for the names the snapshot's files define.
  Try([&] {
    for (const graph::SymbolDef& def : graph::SymbolDefsScoped(db, latest)) {
      if (fileMap.contains(def.Path)) exportMap[def.FQName] = def.Path;
    }
  });
}

std::vector<EdgeDelta> Watcher::Impl::collectEdgesForFile(const std::string& file_id) {
  std::vector<EdgeDelta> out;
  std::string hex_id = BytesToHex(file_id);
  for (std::string_view type : kFileRelations) {
    for (const cg::Edge& e : EdgesFrom(db, file_id, type)) out.push_back({hex_id, std::string(type), BytesToHex(e.Dst)});
    for (const cg::Edge& e : EdgesInto(db, file_id, type)) out.push_back({BytesToHex(e.Src), std::string(type), hex_id});
  }
  for (const cg::Edge& e : EdgesInto(db, file_id, cg::DEFINES_IN)) {
    out.push_back({BytesToHex(e.Src), std::string(cg::DEFINES_IN), hex_id});
  }
  return out;
}

void Watcher::Impl::handleCreateOrModify(const std::string& rel, const std::string& abs) {
  struct stat st;
  if (stat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxFileBytes) return;
  std::optional<std::string> content;
  try {
    content = ReadFileIfExists(abs);
  } catch (const std::exception&) {
    return;
  }
  if (!content || content->size() > kMaxFileBytes) return;
  std::string code = parserLang(abs);
  if (code.empty()) return;

  std::optional<std::string> latest_opt = LatestSnapshot();
  if (!latest_opt) return;
  const std::string& latest = *latest_opt;
  FillMaps(latest);

  nlohmann::json payload = {{"path", rel}, {"lang", code}, {"digest", core::cas::Blake3HashHex(*content)}};
  std::string id = core::cas::NodeID(cg::KindFile, payload);
  auto known = fileMap.find(rel);
  const bool creation = known == fileMap.end();
  const std::string old_id = creation ? "" : known->second;
  const bool track = static_cast<bool>(owner.OnEdgeDeltas);
  std::vector<EdgeDelta> before;
  if (track) before = collectEdgesForFile(creation ? id : old_id);

  if (old_id != id) {
    try {
      graph::WriteObject(db, *content);  // before anything links the node
      graph::InsertNodeDirect(db, cg::KindFile, payload);
      graph::InsertEdgeDirect(db, latest, cg::HAS_FILE, id, latest);
    } catch (const std::exception&) {
      return;
    }
  }
  // Edges of a node that an older snapshot holds (the same content seen
  // before) stay as they are; they already describe this content.
  const bool shared = HeldElsewhere(db, id, latest);
  if (old_id != id) {
    if (!creation) {
      Try([&] { graph::DeleteEdgeDirect(db, latest, cg::HAS_FILE, old_id); });
      if (!shared) {
        // The file's relations in the latest snapshot move with it.
        std::unordered_set<std::string> in_latest;
        for (const auto& [path, fid] : fileMap) in_latest.insert(fid);
        for (std::string_view type : kFileRelations) {
          for (const cg::Edge& e : EdgesFrom(db, old_id, type)) {
            std::string dst = e.Dst == old_id ? id : e.Dst;
            if (dst == id || in_latest.contains(dst)) {
              Try([&] { graph::InsertEdgeDirect(db, id, type, dst, latest); });
            }
          }
          for (const cg::Edge& e : EdgesInto(db, old_id, type)) {
            if (e.Src != old_id && in_latest.contains(e.Src)) {
              Try([&] { graph::InsertEdgeDirect(db, e.Src, type, id, latest); });
            }
          }
        }
      }
    }
    fileMap[rel] = id;
  }

  core::parse::ParsedFile parsed;
  try {
    parsed = parser.Parse(*content, code);
  } catch (const std::exception&) {
    return;
  }
  if (!shared) {
    Try([&] { graph::DeleteEdgesByDst(db, cg::DEFINES_IN, id); });
    for (const core::parse::Symbol& s : parsed.Symbols) {
      Try([&] {
        std::string sym = graph::InsertNodeDirect(db, cg::KindSymbol, SymbolPayload(s));
        graph::InsertEdgeDirect(db, sym, cg::DEFINES_IN, id, latest);
      });
    }
  }

  std::optional<core::parse::ParsedCalls> calls;
  try {
    calls = parser.ExtractCalls(*content, code);
  } catch (const std::exception&) {
  }
  if (calls) {
    if (!shared) {
      Try([&] { graph::DeleteEdgesBySrc(db, cg::IMPORTS, id); });
      Try([&] { graph::DeleteEdgesBySrc(db, cg::CALLS, id); });
      std::set<std::string> imported;
      for (const core::parse::Import& imp : calls->Imports) {
        std::optional<std::string> target = resolveImport(imp, rel, code, fileMap);
        if (!target) continue;
        auto t = fileMap.find(*target);
        if (t == fileMap.end()) continue;
        Try([&] {
          graph::InsertEdgeDirect(db, id, cg::IMPORTS, t->second, latest);
          imported.insert(*target);
        });
      }
      for (const core::parse::CallSite& call : calls->Calls) {
        std::string name = CalleeBaseName(call.CalleeName);
        if (name.empty()) continue;
        auto exporter = exportMap.find(name);
        if (exporter == exportMap.end()) continue;
        const std::string& path = exporter->second;
        if (path == rel && !imported.contains(rel)) continue;
        auto t = fileMap.find(path);
        if (t == fileMap.end()) continue;
        Try([&] { graph::InsertEdgeDirect(db, id, cg::CALLS, t->second, latest); });
      }
    }
    for (const std::string& name : calls->Exports) exportMap[name] = rel;
  }

  if (track) {
    EdgeDiff diff = diffEdges(before, collectEdgesForFile(id));
    recordEdgeDelta(rel, std::move(diff.Added), std::move(diff.Removed));
  }
  recordActivity(rel, creation ? "created" : "modified");
  if (owner.OnUpdate) owner.OnUpdate(rel, "updated");
}

void Watcher::Impl::handleDelete(const std::string& rel) {
  std::optional<std::string> latest = LatestSnapshot();
  FillMaps(latest.value_or(""));
  auto known = fileMap.find(rel);
  if (known == fileMap.end()) {
    // A directory moved away reports only itself: its files that are gone
    // leave the snapshot too.
    std::vector<std::string> gone;
    std::string prefix = rel + "/";
    for (auto it = fileMap.lower_bound(prefix); it != fileMap.end() && it->first.starts_with(prefix); ++it) {
      struct stat st;
      if (lstat((workDir + "/" + it->first).c_str(), &st) != 0 && errno == ENOENT) gone.push_back(it->first);
    }
    for (const std::string& path : gone) handleDelete(path);
    return;
  }
  const std::string id = known->second;
  std::vector<EdgeDelta> removed;
  if (owner.OnEdgeDeltas) removed = collectEdgesForFile(id);
  if (latest) Try([&] { graph::DeleteEdgeDirect(db, *latest, cg::HAS_FILE, id); });
  recordEdgeDelta(rel, {}, std::move(removed));
  fileMap.erase(known);
  std::erase_if(exportMap, [&](const auto& entry) { return entry.second == rel; });
  recordActivity(rel, "deleted");
  if (owner.OnUpdate) owner.OnUpdate(rel, "delete");
}

}  // namespace zov::engine::watcher
