// Write paths of the graph store that a capture runs for every file: node and
// edge inserts in one transaction (new and already present) and object writes
// of content that is already stored.
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "engine/graph/db.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"

namespace fs = std::filesystem;
using namespace zov::engine::graph;

namespace {

// Each benchmark gets its own store in a directory named after the process id. The directory is
// cleared before opening, so leftover files do not affect timings, and removed on destruction.
struct Store {
  fs::path dir = fs::temp_directory_path() / ("zov-bench-graph-" + std::to_string(::getpid()));
  DB db;
  Store() : db(Open(dir)) {}
  ~Store() { fs::remove_all(dir); }
  static DB Open(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    return DB::Open((dir / "db.sqlite").string(), (dir / "objects").string());
  }
};

// Only path and size depend on i, and the digest is fixed, so two calls with the same i give equal
// payloads.
nlohmann::json FilePayload(int64_t i) {
  return {{"path", "src/pkg" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".go"},
          {"lang", "go"},
          {"digest", std::string(64, 'a')},
          {"size", i * 17}};
}

void BM_InsertNodes(benchmark::State& state) {
  Store store;
  int64_t next = 0;
  // With existing set, every iteration inserts the same payloads for i 0 to 999, so from the
  // second iteration on the rows are already present. Without it, next keeps growing, so every
  // payload is new.
  const bool existing = state.range(0) != 0;
  for (auto _ : state) {
    Tx tx = store.db.BeginTx();
    for (int i = 0; i < 1000; ++i) InsertNode(tx, "File", FilePayload(existing ? i : next++));
    tx.Commit();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_InsertNodes)->Arg(0)->Arg(1)->ArgName("existing");

void BM_InsertEdges(benchmark::State& state) {
  Store store;
  int64_t next = 0;
  const std::string snap(32, 's');
  for (auto _ : state) {
    Tx tx = store.db.BeginTx();
    for (int i = 0; i < 1000; ++i) {
      // Each destination is the counter padded with 'f' to 32 characters: for example, 7 becomes
      // "7" followed by 31 'f's. Every edge is distinct while the source snapshot stays fixed.
      std::string dst = std::to_string(next++);
      dst.resize(32, 'f');
      InsertEdge(tx, snap, "HAS_FILE", dst, "");
    }
    tx.Commit();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_InsertEdges);

void BM_WriteExistingObject(benchmark::State& state) {
  Store store;
  std::string content(16 << 10, 'x');
  // The 16 KiB object is written once before timing, so every timed write finds the content
  // already stored.
  WriteObject(store.db, content);
  for (auto _ : state) benchmark::DoNotOptimize(WriteObject(store.db, content));
}
BENCHMARK(BM_WriteExistingObject);

}  // namespace

BENCHMARK_MAIN();
