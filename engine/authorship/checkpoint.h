// Authorship checkpoints: one small JSON file per agent write or edit, kept
// under <data dir>/checkpoints/<session>/NNNNNN.json until the next capture
// folds them into the graph (consolidate.h).
//
//   CheckpointWriter w = NewCheckpointWriter(zov_dir, "sess-1");
//   int64_t seq = w.Write({.file = "a.go", .start_line = 1, .end_line = 4, .author_type = "ai"});
//
// Writing touches no database: the record goes to a temporary file that is
// moved to a name no other file holds, so no pending checkpoint is ever
// replaced, not even by another process writing for the same session.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::engine::authorship {

// One checkpoint file.
struct CheckpointRecord {
  int64_t v = 0;            // format version; Write sets 1
  std::string file;         // path as the caller gives it, compared byte for byte
  int64_t start_line = 0;   // 1-based, inclusive
  int64_t end_line = 0;     // inclusive; may lie before start_line
  std::string action;       // created, modified, deleted, conflict, insert; not interpreted
  std::string author_type;  // "ai" for agent-written lines; anything else is human
  std::string agent;
  std::string model;
  std::string session_id;   // Write sets the writer's session
  int64_t ts = 0;           // Unix ms of the change
  bool peer_origin = false; // from a live-sync peer; left out of the file when false

  bool operator==(const CheckpointRecord&) const = default;
};

// The file form: compact JSON, keys in the order of the fields above.
std::string MarshalCheckpoint(const CheckpointRecord& r);
// nullopt when the text is no JSON object or a key has the wrong type;
// missing keys keep their defaults.
std::optional<CheckpointRecord> ParseCheckpoint(std::string_view text);

// Whether id may name a session directory: non-empty, only ASCII letters,
// digits, '.', '_' and '-', and not starting with '.'.
bool ValidSessionID(std::string_view id);

// Writes the checkpoints of one session. Safe to share between threads.
class CheckpointWriter {
 public:
  CheckpointWriter(std::string zov_dir, std::string session_id);
  CheckpointWriter(const CheckpointWriter&) = delete;
  CheckpointWriter& operator=(const CheckpointWriter&) = delete;

  // Stores the record with v = 1 and the writer's session and returns its
  // sequence number. The first number of a writer follows the highest one
  // already in the session's directory; a number taken meanwhile by another
  // writer is skipped. Errors: "creating checkpoints dir: ...",
  // "marshaling checkpoint: ...", "writing checkpoint: ...",
  // "renaming checkpoint: ...".
  int64_t Write(CheckpointRecord record);

  const std::string& SessionID() const { return session_id_; }

 private:
  std::string zov_dir_;
  std::string session_id_;
  std::atomic<int64_t> seq_{0};
  std::once_flag scanned_;
};

inline CheckpointWriter NewCheckpointWriter(std::string zov_dir, std::string session_id) {
  return CheckpointWriter(std::move(zov_dir), std::move(session_id));
}

// <zov_dir>/checkpoints.
std::string CheckpointsDir(const std::string& zov_dir);

// Every readable checkpoint of every session, oldest first (equal ts in no
// set order). Files that cannot be read or parsed are skipped; temporary
// files are never read. When files_read is given it receives the path of
// every checkpoint file taken into account, the skipped ones included, for
// ClearProcessedCheckpoints. A missing directory gives nothing.
// Error: "reading checkpoints dir: ...".
std::vector<CheckpointRecord> ReadPendingCheckpoints(const std::string& zov_dir,
                                                     std::vector<std::string>* files_read = nullptr);

// The number of *.json entries in the session directories; 0 on any failure.
int CountPendingCheckpoints(const std::string& zov_dir);

// Removes the given checkpoint files (those an earlier read returned), then
// every session directory left empty and the checkpoints directory when it
// is empty too. Files written after the read survive. Files already gone are
// no error; other failures are thrown with the system's message.
void ClearProcessedCheckpoints(const std::string& zov_dir, const std::vector<std::string>& files_read);

}  // namespace zov::engine::authorship
