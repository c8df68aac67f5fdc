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

#include <string>
#include <string_view>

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

}  // namespace zov::engine::graph
