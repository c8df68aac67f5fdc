// Shared by this package's tests: a fresh temporary directory holding a
// graph database and its object directory.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/graph/db.h"

namespace zov::engine::graph::testing {

// The directory name joins suite, test name and process id, with '/' replaced so the name stays a
// single path component.
class TempDir {
 public:
  TempDir() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("zov-graph-") + info->test_suite_name() + "-" + info->name() + "-" +
                       std::to_string(::getpid());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    // Clears anything already at that path before creating it.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // With no argument, returns the directory itself.
  std::string Path(const std::string& rel = "") const { return rel.empty() ? path_.string() : (path_ / rel).string(); }

 private:
  std::filesystem::path path_;
};

class GraphTest : public ::testing::Test {
 protected:
  // dir_ is declared before db_, so it is constructed first and DBPath is valid in this
  // initializer.
  GraphTest() : db_(DB::Open(DBPath(), ObjectsPath())) {}
  std::string DBPath() const { return dir_.Path("db.sqlite"); }
  std::string ObjectsPath() const { return dir_.Path("objects"); }

  TempDir dir_;
  DB db_;
};

}  // namespace zov::engine::graph::testing
