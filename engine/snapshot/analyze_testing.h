// Shared by the analysis tests: a fresh graph store and snapshots written
// straight into it (objects, File nodes, a Snapshot node, HAS_FILE edges).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/hex.h"
#include "core/graph/graph.h"
#include "core/testutil/tempdir.h"
#include "engine/dirio/dirio.h"
#include "engine/dirio/lang.h"
#include "engine/graph/db.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot::testing {

struct TestFile {
  std::string path;
  std::string content;
};

// A store in a temporary directory with a Creator over it.
class TestStore {
 public:
  TestStore() : db_(graph::DB::Open(tmp_.Path("db.sqlite"), tmp_.Path("objects"))), creator_(db_, nullptr) {}

  // A snapshot of the files in this order; ref tells snapshots of equal
  // files apart.
  std::string MakeSnapshot(const std::vector<TestFile>& files, const std::string& ref = "r1") {
    nlohmann::json digests = nlohmann::json::array();
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::string> ids;
    graph::Tx tx = db_.BeginTx();
    for (const auto& f : files) {
      std::string digest = graph::WriteObject(db_, f.content);
      std::string lang = dirio::DetectLang(f.path);
      std::string id = graph::InsertNode(tx, core::graph::KindFile, {{"path", f.path}, {"lang", lang}, {"digest", digest}});
      ids.push_back(id);
      digests.push_back(BytesToHex(id));
      list.push_back({{"path", f.path}, {"lang", lang}, {"digest", BytesToHex(id)}, {"contentDigest", digest}});
    }
    std::string snap = graph::InsertNode(tx, core::graph::KindSnapshot,
                                         {{"sourceType", "directory"},
                                          {"sourceRef", ref},
                                          {"fileCount", files.size()},
                                          {"fileDigests", digests},
                                          {"files", list}});
    for (const auto& id : ids) graph::InsertEdge(tx, snap, core::graph::HAS_FILE, id, "");
    tx.Commit();
    return snap;
  }

  int64_t Count(const std::string& sql) { return db_.QueryRow(sql)->Int(0); }
  int64_t Symbols() { return Count("SELECT COUNT(*) FROM nodes WHERE kind = 'Symbol'"); }
  int64_t Edges(const std::string& type) {
    return db_.QueryRow("SELECT COUNT(*) FROM edges WHERE type = ?", type)->Int(0);
  }
  // fqName of every definition of the file at path, sorted.
  std::vector<std::string> DefinedIn(const std::string& path) {
    std::vector<std::string> out;
    auto rows = db_.Query(
        "SELECT json_extract(s.payload, '$.fqName') FROM edges e JOIN nodes s ON s.id = e.src "
        "JOIN nodes f ON f.id = e.dst WHERE e.type = 'DEFINES_IN' AND json_extract(f.payload, '$.path') = ? "
        "ORDER BY 1",
        path);
    while (rows.Next()) out.push_back(rows.Text(0));
    return out;
  }
  // "from -> to" by path for every edge of the type between File nodes.
  std::set<std::string> FileEdges(const std::string& type) {
    std::set<std::string> out;
    auto rows = db_.Query(
        "SELECT json_extract(a.payload, '$.path'), json_extract(b.payload, '$.path') FROM edges e "
        "JOIN nodes a ON a.id = e.src JOIN nodes b ON b.id = e.dst WHERE e.type = ?",
        type);
    while (rows.Next()) out.insert(rows.Text(0) + " -> " + rows.Text(1));
    return out;
  }

  testutil::TempDir tmp_;
  graph::DB db_;
  Creator creator_;
};

class AnalysisTest : public ::testing::Test, public TestStore {};

}  // namespace zov::engine::snapshot::testing
