// Captures and analyses a real tree of about 10,000 files (Debian's Go
// sources and the Python standard library side by side), cold and again
// after one file changed, printing the seven phase timings of each analysis,
// beside `ctags -R` over the same tree.
//
//   zov_bench_capture_analyze [SOURCE_DIR...]   (default /usr/share/go-1.19/src /usr/lib/python3.11)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/subprocess.h"
#include "engine/cache/statcache.h"
#include "engine/dirio/dirio.h"
#include "engine/graph/db.h"
#include "engine/snapshot/analyze.h"
#include "engine/snapshot/snapshot.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zov::engine;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Run {
  double capture = 0, analyze = 0;
  size_t files = 0;
};

// Each call opens the database and object store under data again and times everything from loading
// the stat cache to saving it. The second call therefore starts from the cache and snapshot that
// the first call left behind.
Run CaptureAndAnalyze(const fs::path& tree, const fs::path& data, const char* label) {
  std::fprintf(stderr, "-- %s\n", label);
  Run r;
  auto db = graph::DB::Open((data / "db.sqlite").string(), (data / "objects").string());
  auto t0 = Clock::now();
  // The cache is passed both to the directory source and to the creator, so file reads and
  // snapshot creation share one cache. It is saved inside the timed span, so the cost of saving
  // counts as part of capture.
  auto cache = cache::LoadStatCache(data.string());
  auto src = dirio::OpenDirectory(tree.string(), dirio::WithStatCache(*cache));
  snapshot::Creator creator(db, nullptr);
  creator.Cache = cache.get();
  std::string snap = creator.CreateSnapshot(*src);
  cache->Save(data.string());
  r.capture = Seconds(t0);
  // The file count is read after the timer stops, so counting adds nothing to the capture time.
  r.files = src->GetFiles().size();
  t0 = Clock::now();
  // Analysis runs on the snapshot id that was just created, with its own timer, so its time is
  // reported apart from capture.
  creator.Analyze(snap, nullptr);
  r.analyze = Seconds(t0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> sources;
  for (int i = 1; i < argc; ++i) sources.emplace_back(argv[i]);
  if (sources.empty()) sources = {"/usr/share/go-1.19/src", "/usr/lib/python3.11"};
  fs::path base = fs::temp_directory_path() / ("zov-bench-analyze-" + std::to_string(::getpid()));
  fs::path tree = base / "tree", data = base / "data";
  fs::create_directories(tree);
  fs::create_directories(data);
  for (size_t i = 0; i < sources.size(); ++i) {
    // Each source is copied under src0, src1 and so on, so two sources whose last path parts match
    // cannot overwrite each other.
    auto r = zov::Run({.argv = {"cp", "-a", sources[i].string(), (tree / ("src" + std::to_string(i))).string()}});
    if (!r.Ok()) {
      std::fprintf(stderr, "copying %s: %s\n", sources[i].c_str(), r.err.c_str());
      return 1;
    }
  }

  // Phase timing is switched on only for the two captures, so the ctags run below prints none.
  snapshot::captureTimingEnabled = true;
  Run cold = CaptureAndAnalyze(tree, data, "cold");

  fs::path changed;
  // The first .go file in iteration order gets one function appended. This changes its content, so
  // the second capture and analysis see exactly one changed file.
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (e.is_regular_file() && e.path().extension() == ".go") {
      changed = e.path();
      break;
    }
  }
  std::ofstream(changed, std::ios::app) << "\nfunc zovBenchAdded() {}\n";
  Run warm = CaptureAndAnalyze(tree, data, "one changed file");
  snapshot::captureTimingEnabled = false;

  auto t0 = Clock::now();
  // The ctags time covers the whole process, start-up included, just as the zov figures include
  // opening the database.
  auto ctags = zov::Run({.argv = {"ctags", "-R", "-f", (base / "tags").string(), tree.string()}});
  double ctags_s = Seconds(t0);
  if (!ctags.Ok()) std::fprintf(stderr, "ctags failed: %s\n", ctags.err.c_str());

  std::printf("tree: %zu files from %zu sources\n", cold.files, sources.size());
  std::printf("cold         capture %.3f s  analyze %.3f s  total %.3f s\n", cold.capture, cold.analyze,
              cold.capture + cold.analyze);
  std::printf("one changed  capture %.3f s  analyze %.3f s  total %.3f s\n", warm.capture, warm.analyze,
              warm.capture + warm.analyze);
  // Each ratio divides capture plus analysis by the ctags time: for example, 2.0 s + 4.0 s against
  // 3.0 s prints 2.00.
  std::printf("ctags -R     %.3f s   ratio cold/ctags %.2f   changed/ctags %.2f\n", ctags_s,
              (cold.capture + cold.analyze) / ctags_s, (warm.capture + warm.analyze) / ctags_s);
  fs::remove_all(base);
  return 0;
}
