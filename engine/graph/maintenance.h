// Helpers shared by garbage collection, purge and trim: object names read
// from payloads, removal of object files that no File node names any more,
// and compaction of the database file. Not for use outside engine/graph.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::graph::detail {

// Whether s can name an object file: hexadecimal digits only, as every name
// WriteObject gives. Payload values that fail this never reach the file
// system (a digest of "../x" must not unlink outside the object directory).
bool IsObjectName(std::string_view s);

// The size of the object file, or -1 when it cannot be examined.
int64_t ObjectSize(DB& db, std::string_view digest);

struct RemovedObjects {
  int64_t Count = 0;
  int64_t Bytes = 0;
};

// Removes the object files of digests that no File node names (under
// `digest` or `contentDigest`). Runs under a write transaction of its own,
// so a capture cannot reuse an object between the check and the removal;
// the transaction writes nothing. Files already gone are passed over.
// Error: "locking the database: ..." when the write lock cannot be had.
RemovedObjects RemoveUnnamedObjects(DB& db, const std::vector<std::string>& digests);

// The size of the database file plus its write-ahead log; 0 for a database
// without a file.
int64_t DatabaseBytes(DB& db);

// VACUUM, then a truncating checkpoint. Returns false when the checkpoint
// could not copy the whole log back (a reader of another connection holds
// an older view); the log then still holds pages of before. Errors:
// "vacuum: ...", "checkpoint: ...".
bool Compact(DB& db);

// Whether the error says that a table or column does not exist.
bool IsMissingTable(const std::exception& e);

// Whether the schema has a table of that name.
bool HasTable(core::sqlite::Database& db, std::string_view name);

}  // namespace zov::engine::graph::detail
