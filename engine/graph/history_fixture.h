// Shared by the tests of garbage collection, purge and trim: a graph with
// snapshots built as a capture builds them (File nodes naming their objects,
// a Snapshot payload listing them, HAS_FILE edges), refs, and ages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/hex.h"
#include "core/cas/cas.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph::testing {

class HistoryTest : public GraphTest {
 protected:
  using json = nlohmann::json;

  // A File node over stored content.
  std::string File(const std::string& path, const std::string& content) {
    std::string digest = WriteObject(db_, content);
    return InsertNodeDirect(db_, "File", {{"path", path}, {"lang", "text"}, {"digest", digest}});
  }

  // A Snapshot node listing the files, with its HAS_FILE edges.
  std::string Snapshot(const std::vector<std::string>& files, const std::string& source_ref) {
    json digests = json::array(), list = json::array();
    for (const auto& id : files) {
      auto node = GetNode(db_, id);
      digests.push_back(BytesToHex(id));
      list.push_back({{"path", node->Payload["path"]},
                      {"lang", "text"},
                      {"digest", BytesToHex(id)},
                      {"contentDigest", node->Payload["digest"]}});
    }
    std::string snap = InsertNodeDirect(db_, "Snapshot",
                                        {{"sourceType", "directory"},
                                         {"sourceRef", source_ref},
                                         {"fileCount", files.size()},
                                         {"fileDigests", digests},
                                         {"files", list}});
    for (const auto& id : files) InsertEdgeDirect(db_, snap, "HAS_FILE", id, "");
    return snap;
  }

  void Ref(const std::string& name, const std::string& target, const std::string& kind = "Snapshot") {
    db_.Exec(
        "INSERT OR REPLACE INTO refs (name, target_id, target_kind, created_at, updated_at) VALUES (?, ?, ?, 0, 0)",
        name, core::sqlite::Blob{target}, kind);
  }

  // Makes the node look created that many days ago.
  void Age(const std::string& id, int days) {
    db_.Exec("UPDATE nodes SET created_at = ? WHERE id = ?",
             core::cas::NowMs() - static_cast<int64_t>(days) * 24 * 3600 * 1000, core::sqlite::Blob{id});
  }

  std::string DigestOf(const std::string& file_id) {
    return GetNode(db_, file_id)->Payload["digest"].get<std::string>();
  }
  bool ObjectExists(const std::string& digest) {
    return std::filesystem::exists(ObjectsPath() + "/" + digest);
  }
  int64_t Count(const std::string& sql) { return db_.QueryRow(sql)->Int(0); }
  int64_t CountKind(const std::string& kind) {
    return db_.QueryRow("SELECT COUNT(*) FROM nodes WHERE kind = ?", kind)->Int(0);
  }
  bool Exists(const std::string& id) { return HasNode(db_, id); }

  // Every File node's object is on disk.
  void ExpectEveryFileHasItsObject() {
    auto rows = db_.Query("SELECT json_extract(payload, '$.path'), json_extract(payload, '$.digest') FROM nodes "
                          "WHERE kind = 'File'");
    while (rows.Next()) EXPECT_TRUE(ObjectExists(rows.Text(1))) << rows.Text(0);
  }
};

}  // namespace zov::engine::graph::testing
