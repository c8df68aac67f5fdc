// Content addressing: canonical JSON, node identifiers, BLAKE3 digests and
// the millisecond clock of graph time stamps.
//
// A content-addressed node is named by BLAKE3-256("<kind>\n" + canonical
// payload), so equal content always gets the same identifier:
//
//   NodeID("File", {{"path", "a.go"}, {"lang", "go"}})
//     == NodeID("File", {{"lang", "go"}, {"path", "a.go"}})
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/hex.h"

namespace zov::core::cas {

// Whole milliseconds since the Unix epoch.
int64_t NowMs();

// Keys sorted by their UTF-8 bytes at every depth, no white space, every
// number written as a double in ECMAScript form (-0 kept), <, >, &, U+2028
// and U+2029 escaped, bad UTF-8 bytes replaced by U+FFFD. Throws zov::Error
// for values with no JSON form (non-finite numbers, binary values).
std::string CanonicalJSON(const nlohmann::json& value);
std::string CanonicalJSON(const nlohmann::ordered_json& value);

// The 32-byte identifier of a content-addressed node of this kind and
// payload. Errors of CanonicalJSON pass through unchanged.
std::string NodeID(std::string_view kind, const nlohmann::json& payload);

// Standard unkeyed BLAKE3 with 32 bytes of output.
std::string Blake3Hash(std::string_view data);

// The content digest: Blake3Hash as 64 lowercase hexadecimal digits.
std::string Blake3HashHex(std::string_view data);

// Incremental BLAKE3, for content that is read in pieces.
class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;

  void Update(std::string_view data);
  std::string Finalize() const;  // 32 bytes; the hasher may go on being updated
  void FinalizeInto(char out[32]) const;
  // Back to the state of a new hasher, for hashing many short texts.
  void Reset();

 private:
  struct State;
  State* state_;
};

using zov::BytesToHex;
using zov::HexToBytes;

}  // namespace zov::core::cas
