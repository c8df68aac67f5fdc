// Replacing rows of the full-text file index on a project of 20,000 files:
// one file through IndexFile (found through the index), batches of 1 and
// 1,000 files, against the plain delete by project and path that FTS5 can
// only answer with a scan.
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "engine/graph/db.h"
#include "engine/graph/filetext.h"

namespace fs = std::filesystem;
using namespace zov::engine::graph;

namespace {

constexpr int kRows = 20'000;

std::string PathOf(int i) { return "src/pkg" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".go"; }

struct Index {
  fs::path dir = fs::temp_directory_path() / ("zov-bench-filetext-" + std::to_string(::getpid()));
  DB db;
  Index() : db(Open(dir)) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < kRows; ++i) files[PathOf(i)] = "package pkg\n\nfunc F" + std::to_string(i) + "() {}\n";
    IndexFilesBatch(db, "repo", files);
  }
  ~Index() { fs::remove_all(dir); }
  static DB Open(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    return DB::Open((dir / "db.sqlite").string(), (dir / "objects").string());
  }
};

void BM_IndexFile(benchmark::State& state) {
  Index index;
  int i = 0;
  for (auto _ : state) IndexFile(index.db, "repo", PathOf(i++ % kRows), "package pkg\n");
}
BENCHMARK(BM_IndexFile);

void BM_IndexFilesBatch(benchmark::State& state) {
  Index index;
  int i = 0;
  for (auto _ : state) {
    std::map<std::string, std::string> batch;
    for (int64_t n = 0; n < state.range(0); ++n) batch[PathOf(i++ % kRows)] = "package pkg\n";
    IndexFilesBatch(index.db, "repo", batch);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexFilesBatch)->Arg(1)->Arg(100)->Arg(1000);

void BM_DeleteByProjectAndPath(benchmark::State& state) {
  Index index;
  int i = 0;
  for (auto _ : state) {
    std::string path = PathOf(i++ % kRows);
    Tx tx = index.db.BeginTx();
    tx.Exec("DELETE FROM file_text WHERE project = ? AND path = ?", "repo", path);
    tx.Exec("INSERT INTO file_text (project, path, body) VALUES (?, ?, ?)", "repo", path, "package pkg\n");
    tx.Commit();
  }
}
BENCHMARK(BM_DeleteByProjectAndPath);

}  // namespace

BENCHMARK_MAIN();
