// The safety gate's per-project settings, read from gate.yaml in a project's
// data directory. The gate itself (held changes, approvals) builds on this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::engine::safetygate {

// Risk scores at or below AutoThreshold integrate without review; scores at
// or above BlockThreshold are refused. The default never blocks.
inline constexpr int64_t kDefaultBlockThreshold = int64_t{1} << 30;

struct Config {
  int64_t AutoThreshold = 0;
  int64_t BlockThreshold = kDefaultBlockThreshold;
  std::vector<std::string> Protected;  // globs of paths that always need review
  std::string SnapshotID;              // bytes; set by the gate, never read from the file

  friend bool operator==(const Config&, const Config&) = default;
};

// The settings in <zov_dir>/gate.yaml; the defaults when the file is missing.
// A block_threshold of 0 means the default. Throws zov::Error
// "reading <path>: ..." or "parsing <path>: ...".
Config LoadConfig(const std::string& zov_dir);

}  // namespace zov::engine::safetygate
