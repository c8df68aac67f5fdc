// The graph refs file `graph-refs.json` in the data directory: which git
// commits the graph has processed ("pins"), and the last one pinned on each
// branch. Every capture of a commit into the graph (import, the bridge
// import of the git hooks, the catch-up) pins it; the drift report reads
// the graph's state from these pins.
//
//   Refs r = LoadRefs(dir);                  // empty, version 1, when missing
//   r.Commits[sha] = now_unix;
//   r.Refs["refs/heads/main"] = sha;
//   r.Save(dir);                             // pruned to 500 commits, atomic
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

namespace zov::engine::drift {

// Most pinned commits kept in Commits by Save.
inline constexpr size_t maxPinnedCommits = 500;

struct Refs {
  int64_t Version = 1;
  std::map<std::string, std::string> Refs;      // git ref name -> last commit pinned on it
  std::map<std::string, int64_t> Commits;       // commit -> Unix seconds at which it was pinned

  // Prunes, then writes the file through a temporary file and a rename
  // (creating the data directory, 0755). Throws zov::Error.
  void Save(const std::string& dataDir);
  // Drops the oldest pins (by time, then SHA) beyond maxPinnedCommits,
  // never one that a ref pin names.
  void Prune();

  bool operator==(const struct Refs&) const = default;
};

// The file's refs; a missing file gives empty refs of version 1. An
// unreadable file or one that is not valid JSON throws zov::Error.
Refs LoadRefs(const std::string& dataDir);

// The file's text: two-space indentation, keys version, refs, commits (left
// out when empty), map keys sorted, no final newline.
std::string RefsJSON(const Refs& refs);

// Loads, records sha (pinned at `at`, and as ref's pin when ref is given),
// saves. An empty sha changes nothing but still rewrites the file. A load
// error is thrown and nothing is written.
void Pin(const std::string& dataDir, std::string_view ref, std::string_view sha, std::time_t at);

}  // namespace zov::engine::drift
