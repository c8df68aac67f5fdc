// `zov query callers` and `zov query dependents` as the history grows: a
// generated JS tree is captured again and again with two files changed each
// time, and after 1, 50 and 500 captures the two commands are timed as whole
// programs, beside their lookups in process and the unfiltered reads they
// replace (every CALLS edge with its call site; every importing edge with a
// node read per edge).
//
//   zov_bench_query [CAPTURES...]   (default 1 50 500)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/subprocess.h"
#include "engine/graph/db.h"
#include "engine/graph/lookups.h"
#include "engine/graph/nodes.h"
#include "engine/graph/payload.h"
#include "engine/graph/reads.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace graph = zov::engine::graph;

namespace {

constexpr int kFiles = 300;
constexpr int kRuns = 7;  // timings are the median of this many runs

double Millis(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string PathOf(int i) { return "pkg" + std::to_string(i / 30) + "/f" + std::to_string(i) + ".js"; }

// Every tenth file calls the shared helper; every file calls the one before
// it, so the call graph is dense beside the few callers asked for.
std::string FileText(int i, int version) {
  std::string n = std::to_string(i);
  std::string text;
  if (i % 10 == 0) text += "import { helper } from \"../lib/util.js\"\n";
  if (i > 0) text += "import { f" + std::to_string(i - 1) + " } from \"../" + PathOf(i - 1) + "\"\n";
  text += "\nexport function f" + n + "(a) {\n";
  if (i % 10 == 0) text += "  helper(a)\n";
  if (i > 0) text += "  f" + std::to_string(i - 1) + "(a)\n";
  text += "  return a + " + std::to_string(version) + "\n}\n";
  return text;
}

void Write(const fs::path& root, const std::string& rel, const std::string& text) {
  fs::path p = root / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double TimeMs(const std::function<void()>& fn) {
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    fn();
    runs.push_back(Millis(t0));
  }
  return Median(runs);
}

void MustRun(const std::vector<std::string>& argv, const fs::path& dir, const std::vector<std::string>& env) {
  zov::RunResult r = zov::Run({.argv = argv, .dir = dir.string(), .env = env});
  if (!r.Ok()) {
    std::fprintf(stderr, "%s %s failed: %s%s\n", argv[0].c_str(), argv[1].c_str(), r.out.c_str(), r.err.c_str());
    std::exit(1);
  }
}

// The reads that the queries did before their filters moved into SQL.
size_t ScanCallers(graph::DB& db, const std::string& name) {
  size_t hits = 0;
  for (const auto& e : graph::GetEdgesOfType(db, "CALLS")) {
    if (e.At.empty()) continue;
    auto site = graph::GetNode(db, e.At);
    if (site && graph::PayloadText(site->Payload, "calleeName") == name) ++hits;
  }
  return hits;
}

size_t ScanDependents(graph::DB& db, const std::string& path) {
  size_t hits = 0;
  for (const auto& e : graph::GetEdgesToByPath(db, path, "IMPORTS")) {
    auto src = graph::GetNode(db, e.Src);
    if (src && !graph::PayloadText(src->Payload, "path").empty()) ++hits;
  }
  return hits;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> checkpoints;
  for (int i = 1; i < argc; ++i) checkpoints.push_back(std::atoi(argv[i]));
  if (checkpoints.empty()) checkpoints = {1, 50, 500};
  std::sort(checkpoints.begin(), checkpoints.end());

  fs::path root = fs::temp_directory_path() / ("zov-bench-query-" + std::to_string(::getpid()));
  fs::path data = root.string() + "-data";
  fs::remove_all(root);
  fs::remove_all(data);
  Write(root, "lib/util.js", "export function helper(a) {\n  return a * 2\n}\n");
  for (int i = 0; i < kFiles; ++i) Write(root, PathOf(i), FileText(i, 0));
  std::vector<std::string> env = {"ZOV_DIR=" + data.string()};
  MustRun({"git", "init", "-q"}, root, {});

  std::printf("tree: %d generated JS files; 2 changed per capture; median of %d runs\n", kFiles + 1, kRuns);
  std::printf("%9s %9s | %14s %12s %12s | %16s %12s %12s\n", "captures", "edges", "callers (ms)", "lookup",
              "scan", "dependents (ms)", "lookup", "scan");
  int done = 0;
  for (int target : checkpoints) {
    for (; done < target; ++done) {
      if (done > 0) {
        // Rotate through the files, changing the value a body returns.
        for (int k = 0; k < 2; ++k) {
          int i = (done * 2 + k) % kFiles;
          Write(root, PathOf(i), FileText(i, done));
        }
      }
      MustRun({ZOV_EXE, "capture"}, root, env);
    }
    double callers = TimeMs([&] { MustRun({ZOV_EXE, "query", "callers", "helper"}, root, env); });
    double dependents = TimeMs([&] { MustRun({ZOV_EXE, "query", "dependents", "lib/util.js"}, root, env); });

    graph::DB db = graph::DB::Open((data / "db.sqlite").string(), (data / "objects").string());
    double callers_lookup = TimeMs([&] { graph::GetCallSitesOfCallee(db, "helper", std::nullopt); });
    double callers_scan = TimeMs([&] { ScanCallers(db, "helper"); });
    double dependents_lookup = TimeMs([&] { graph::GetEdgeSourcesToPath(db, "lib/util.js", "IMPORTS"); });
    double dependents_scan = TimeMs([&] { ScanDependents(db, "lib/util.js"); });
    std::printf("%9d %9lld | %14.2f %12.3f %12.3f | %16.2f %12.3f %12.3f\n", done,
                static_cast<long long>(graph::MaxEdgeRowid(db)), callers, callers_lookup, callers_scan, dependents,
                dependents_lookup, dependents_scan);
    std::fflush(stdout);
  }
  std::printf("target: whole-command latency near flat from 1 to 500 captures\n");
  fs::remove_all(root);
  fs::remove_all(data);
}
