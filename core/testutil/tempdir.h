// Test support: a fresh directory under the system's temporary directory,
// removed with everything in it when the object goes away.
//
//   TempDir tmp;
//   tmp.Write("src/a.go", "package a\n");
//   Load(tmp.Path("src"));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zov::testutil {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zov-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory itself (canonical, so symlinked /tmp does not surprise path comparisons).
  const std::filesystem::path& path() const { return path_; }
  // path() / rel as a string.
  std::string Path(std::string_view rel = "") const;

  // Writes data to path() / rel, creating parent directories.
  void Write(std::string_view rel, std::string_view data) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zov::testutil
