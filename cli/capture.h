// `zov capture`: lock, scan, snapshot, analyse, fold authorship, move the
// refs and record a change set against the previous snapshot.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "core/base/fd.h"
#include "core/modulematch/modulematch.h"
#include "engine/graph/db.h"

namespace zov::cli {

void RunCapture(Invocation& inv);

// The capture lock: capture.lock in a data directory, holding the owner's
// pid, flock()ed for the owner's whole run. A file nobody holds the flock of
// is stale, whatever pid it names. Destroying the lock removes the file.
class CaptureLock {
 public:
  CaptureLock(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  CaptureLock(CaptureLock&&) noexcept = default;
  CaptureLock& operator=(CaptureLock&&) = delete;
  ~CaptureLock();
  void Release();

 private:
  UniqueFd fd_;
  std::string path_;
};

// Errors: "creating .zov directory: ...", "another zov capture is already
// running (pid N). ...", "clearing stale capture lock: ...", "creating
// capture lock: ...", "writing pid to capture lock: ...".
CaptureLock acquireCaptureLock(const std::string& data_dir);

struct captureSummary {
  bool hasChanges = false;
  int filesChanged = 0;
  std::map<std::string, std::vector<std::string>> changeTypes;  // category -> paths, a path per change
  std::vector<std::string> modules;
};

// The changes from @snap:last to the new snapshot; empty on any failure.
captureSummary computeCaptureSummary(engine::graph::DB& db, std::string_view new_snapshot,
                                     const core::modulematch::Matcher& matcher);

// "Structural", "Behavioral", "API/Contract" -> the paths of their
// categories, each path once.
std::map<std::string, std::vector<std::string>> bucketChangeTypes(
    const std::map<std::string, std::vector<std::string>>& change_types);
// "2 structural, 1 behavioral": the non-empty buckets in bucket order.
std::string changesSummaryText(const std::map<std::string, std::vector<std::string>>& buckets);

// "snap.20261214T173900.123" for that moment in UTC.
std::string timestampedSnapRef(std::chrono::system_clock::time_point t);

}  // namespace zov::cli
