// The working records of a snapshot's analysis, shared by the collection,
// the import resolution, the test pairing and the call resolution.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/parse/records.h"

namespace zov::engine::snapshot {

// One collected file.
struct fileInfo {
  std::string id;                 // File node identifier (32 bytes)
  std::string path;               // the File payload's path
  std::string lang;               // parser code, after normalizeLang
  std::string content;            // the object's bytes
  bool isTest = false;            // IsTestFile(path)
  std::vector<std::string> exported;  // names the file exports, once parsed
  std::vector<std::string> declared;  // function/method/func names, in parse order
  std::optional<core::parse::ParsedCalls> parsed;  // absent when skipped or unparsable
};

// A package.json found in the snapshot.
struct pkgJSONInfo {
  std::string path;
  std::string content;
};

}  // namespace zov::engine::snapshot
