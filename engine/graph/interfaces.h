// Narrow views of the graph store for the consumers that should not depend
// on all of it: the agents' graph tools (ZovGrapher), the planner
// (GraphAccess) and the safety gate (Grapher, HeldStore, and where offered
// ScopedGrapher and StatusStore). Store implements every one of them over a
// DB, so a caller passes a Store where any of these is asked for:
//
//   graph::Store store(db);
//   gate.Check(store);  // the gate may dynamic_cast to ScopedGrapher
//
// A consumer that wants an optional view asks at run time
// (dynamic_cast<const ScopedGrapher*>(&grapher)) and falls back to the plain
// operations when the store does not offer it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/db.h"
#include "engine/graph/reads.h"

namespace zov::engine::graph {

class ZovGrapher {
 public:
  virtual ~ZovGrapher() = default;
  virtual std::optional<std::string> CurrentSnapshotID() = 0;
  virtual std::vector<Node> FindNodesByPayloadPath(std::string_view kind, std::string_view path) = 0;
  virtual std::vector<Edge> GetEdgesByCalleeName(std::string_view name, std::string_view type) = 0;
  virtual std::vector<Edge> GetEdgesByDst(std::string_view type, std::string_view dst) = 0;
  virtual std::vector<Edge> GetEdgesOfType(std::string_view type) = 0;
  virtual std::vector<Edge> GetEdgesToByPath(std::string_view path, std::string_view type) = 0;
  virtual std::optional<Node> GetNode(std::string_view id) = 0;
  virtual std::vector<SymbolDef> SymbolDefsScoped(std::string_view snapshot_id) = 0;
};

class GraphAccess {
 public:
  virtual ~GraphAccess() = default;
  virtual std::vector<Edge> GetEdgesOfType(std::string_view type) = 0;
  virtual std::vector<Edge> GetEdgesToByPath(std::string_view path, std::string_view type) = 0;
  virtual std::optional<Node> GetNode(std::string_view id) = 0;
  virtual std::vector<Node> GetNodesByKind(std::string_view kind) = 0;
};

class Grapher {
 public:
  virtual ~Grapher() = default;
  virtual std::vector<Edge> GetEdgesToByPath(std::string_view path, std::string_view type) = 0;
  virtual std::optional<Node> GetNode(std::string_view id) = 0;
};

class HeldStore {
 public:
  virtual ~HeldStore() = default;
  virtual std::vector<Node> GetNodesByKind(std::string_view kind) = 0;
};

class ScopedGrapher {
 public:
  virtual ~ScopedGrapher() = default;
  virtual std::vector<Edge> GetEdgesToByPathScoped(std::string_view path, std::string_view type,
                                                   std::string_view snapshot_id) = 0;
};

class StatusStore {
 public:
  virtual ~StatusStore() = default;
  virtual std::vector<Node> SnapshotsByStatus(std::string_view key, const std::vector<std::string>& values) = 0;
};

// Every view above over one DB, which the caller keeps open.
class Store final : public ZovGrapher,
                    public GraphAccess,
                    public Grapher,
                    public HeldStore,
                    public ScopedGrapher,
                    public StatusStore {
 public:
  explicit Store(DB& db) : db_(db) {}
  DB& Database() { return db_; }

  std::optional<std::string> CurrentSnapshotID() override;
  std::vector<Node> FindNodesByPayloadPath(std::string_view kind, std::string_view path) override;
  std::vector<Edge> GetEdgesByCalleeName(std::string_view name, std::string_view type) override;
  std::vector<Edge> GetEdgesByDst(std::string_view type, std::string_view dst) override;
  std::vector<Edge> GetEdgesOfType(std::string_view type) override;
  std::vector<Edge> GetEdgesToByPath(std::string_view path, std::string_view type) override;
  std::optional<Node> GetNode(std::string_view id) override;
  std::vector<SymbolDef> SymbolDefsScoped(std::string_view snapshot_id) override;
  std::vector<Node> GetNodesByKind(std::string_view kind) override;
  std::vector<Edge> GetEdgesToByPathScoped(std::string_view path, std::string_view type,
                                           std::string_view snapshot_id) override;
  std::vector<Node> SnapshotsByStatus(std::string_view key, const std::vector<std::string>& values) override;

 private:
  DB& db_;
};

}  // namespace zov::engine::graph
