// The object store: one flat directory of immutable files, each holding the
// raw bytes of one content and named by the 64 lowercase hex digits of its
// BLAKE3-256 digest.
//
//   std::string digest = WriteObject(db, bytes);  // stores unless present
//   std::string again = ReadObject(db, digest);
//
// Several processes share a directory: each writer fills a temporary file of
// its own, syncs it and renames it into place, so no reader ever sees a
// partial object under its final name. The directory entry is made durable
// by the next Tx::Commit (or DB::SyncObjectsDir), before any row names it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::graph {

// The digest of data; writes the object unless a file of that name exists
// (its content is not compared). Errors: "ensuring objects dir: ...",
// "writing tmp object: ...", "atomic rename: ...".
std::string WriteObject(DB& db, std::string_view data);

// The bytes of the object named by digest, not re-hashed. A digest that is
// not hexadecimal is refused without touching the file system; a missing
// object fails with the system's not-found error.
std::string ReadObject(DB& db, std::string_view digest);

// The digests of many contents, hashed on the workers.
std::vector<std::string> DigestAll(const std::vector<std::string_view>& data);

// Many objects with one flush to disk instead of one per object: Add fills
// a temporary file per missing object (in temporary directories inside the
// object directory, one per worker, ".tmp-<n>", kept for the next batch),
// Finish syncs the file system once and links them all into place. Until Finish an added object is not readable
// under its name. Temporaries of an unfinished batch are removed. Finish
// may run on another thread while the caller goes on with other work, as
// long as nothing else uses the batch meanwhile.
//
//   ObjectBatch batch(db);
//   std::string digest = batch.Add(bytes);
//   batch.Finish();  // before committing rows that name the objects
class ObjectBatch {
 public:
  explicit ObjectBatch(DB& db) : db_(db) {}
  ObjectBatch(const ObjectBatch&) = delete;
  ObjectBatch& operator=(const ObjectBatch&) = delete;
  ~ObjectBatch();

  // The digest of data; errors as WriteObject's.
  std::string Add(std::string_view data);
  // The digests of many, hashed and written on the workers.
  std::vector<std::string> AddAll(const std::vector<std::string_view>& data);
  // The same with the digests (DigestAll's) known.
  void AddAll(const std::vector<std::string_view>& data, const std::vector<std::string>& digests);
  // Syncs the objects added, gives them their names and removes the
  // temporaries; on_named, if given, runs once all have their names, before
  // the temporaries are removed. Errors: "syncing objects: ...", "atomic
  // rename: ...".
  void Finish(const std::function<void()>& on_named = {});

 private:
  static constexpr size_t kSyncEach = 8;  // synced one by one up to this many
  struct Pending {
    std::string digest;
    unsigned dir = 0;  // index in tmp_dirs_
  };
  struct TmpDir {
    std::string path;
    int fd = -1;        // open on path once made
    bool kept = false;  // locked and left for the next batch
  };
  static TmpDir ClaimTmpDir(const std::string& dir, unsigned w);
  void Sync();
  // Removes the pending temporaries and the directories.
  void Discard();

  DB& db_;
  int dir_fd_ = -1;  // the object directory, open once used
  std::vector<Pending> pending_;
  std::vector<TmpDir> tmp_dirs_;  // by worker
  std::unordered_set<std::string> digests_;
};

}  // namespace zov::engine::graph
