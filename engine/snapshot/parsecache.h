// The parse cache: what the parser found in a file content (definitions,
// calls, imports and exports, or that the content is binary),
// keyed by the content digest and the parser's language code, so that an
// analysis parses only contents it has not met before.
//
//   auto parses = LoadParseCache(data_dir);  // parsecache.bin, or empty
//   creator.Parses = parses.get();
//   creator.Analyze(snap, nullptr);
//   parses->Save(data_dir);                  // keeps what this run used
//
// The file carries the identity of the program that wrote it: a cache
// written by another build of the parser is not trusted. A file that is
// short, torn or fails its checksum counts as empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/parse/records.h"

namespace zov::engine::snapshot {

struct ParseResult {
  enum class Outcome : uint8_t { Parsed = 1, Binary = 2 };
  Outcome outcome = Outcome::Parsed;
  std::vector<core::parse::Symbol> symbols;  // Value is not kept
  core::parse::ParsedCalls calls;
  bool operator==(const ParseResult&) const = default;
};

class ParseCache {
 public:
  // A cache that trusts files written by a program of this identity.
  explicit ParseCache(std::string program_identity) : identity_(std::move(program_identity)) {}

  // The result for the content digest (64 hex digits) and language code;
  // a hit is kept by the next Save.
  std::optional<ParseResult> Lookup(std::string_view digest_hex, std::string_view lang);
  void Store(std::string_view digest_hex, std::string_view lang, const ParseResult& result);

  // Writes parsecache.bin with the entries looked up or stored since the
  // cache was loaded. Throws zov::Error.
  void Save(const std::string& data_dir) const;

  // Entries available to Lookup, and the lookups that found one.
  size_t Size() const { return loaded_.size() + stored_.size(); }
  size_t Hits() const { return hits_; }

  // The bytes of the file Save writes.
  std::string Encode() const;
  // Adopts the entries of a cache file; false (and nothing adopted) when it
  // is not one of this program's.
  bool Decode(std::string bytes);

 private:
  static std::string Key(std::string_view digest_hex, std::string_view lang);

  std::string identity_;
  std::string file_;                                          // the loaded file's bytes
  struct Loaded {
    std::string_view body;  // in file_
    bool used = false;
  };
  std::unordered_map<std::string, Loaded> loaded_;
  std::unordered_map<std::string, std::string> stored_;  // key -> encoded result, this run
  size_t hits_ = 0;
};

// The identity of the running program (its executable's size and change
// time), which parse results depend on.
std::string ProgramIdentity();

// The cache of <data_dir>; never fails.
std::unique_ptr<ParseCache> LoadParseCache(const std::string& data_dir);

}  // namespace zov::engine::snapshot
