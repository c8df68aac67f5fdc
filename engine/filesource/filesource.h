// A tree that can be captured into a snapshot, and its file record. The
// directory source reads a working tree on disk, the git source a commit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::engine::filesource {

// One file of a source.
struct FileInfo {
  std::string Path;                    // relative to the root, "/"-separated, no "./"
  std::optional<std::string> Content;  // absent when a cache vouched for the file unread
  std::string Lang;                    // language word, never empty
  std::string CachedDigest;            // hex BLAKE3-256 from a cache; empty when Content is set
  std::string AbsPath;                 // file on disk; empty for sources not read from disk
};

class FileSource {
 public:
  virtual ~FileSource();

  // The record of one relative path; zov::Error "file not found: <path>".
  virtual FileInfo GetFile(std::string_view path) const = 0;
  // Every record, in the source's order.
  virtual const std::vector<FileInfo>& GetFiles() const = 0;
  // Names the tree: a digest of its paths and contents, or a commit hash.
  virtual std::string Identifier() const = 0;
  // "directory" or "git".
  virtual std::string SourceType() const = 0;
};

}  // namespace zov::engine::filesource
