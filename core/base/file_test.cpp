/*
 * Exercises the file helpers in a temporary directory: replacement with a new mode and embedded
 * NUL bytes, no leftover temporary, failure without a parent directory, nullopt versus error for
 * absent files, and MakeDirs that can be repeated but refuses a path under a regular file.
 */
#include "core/base/file.h"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/testutil/tempdir.h"

namespace zov {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp_{"zov-file"};
  fs::path dir_ = tmp_.path();
};

TEST_F(FileTest, AtomicWriteReplacesAndLeavesNoTemporary) {
  std::string path = (dir_ / "data.json").string();
  WriteFileAtomic(path, "old");
  WriteFileAtomic(path, std::string("new\0bytes", 9), 0600);
  EXPECT_EQ(ReadFile(path), std::string("new\0bytes", 9));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  // Only data.json should remain; a second regular file would be a leftover temporary.
  for (auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(FileTest, AtomicWriteFailsCleanlyWithoutDirectory) {
  // mkstemp fails in the missing directory, so the error comes before anything is written.
  EXPECT_THROW(WriteFileAtomic((dir_ / "missing" / "f").string(), "x"), Error);
}

TEST_F(FileTest, ReadsAndMakesDirectories) {
  EXPECT_FALSE(ReadFileIfExists((dir_ / "nope").string()));
  EXPECT_THROW(ReadFile((dir_ / "nope").string()), Error);
  std::string nested = (dir_ / "a" / "b" / "c").string();
  MakeDirs(nested);
  MakeDirs(nested);  // existing is fine
  EXPECT_TRUE(fs::is_directory(nested));
  WriteFileAtomic((dir_ / "a" / "file").string(), "x");
  // mkdir of sub fails because its parent is a regular file.
  EXPECT_THROW(MakeDirs((dir_ / "a" / "file" / "sub").string()), Error);
}

}  // namespace
}  // namespace zov
