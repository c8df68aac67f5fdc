#include "cli/merge.h"

#include <gtest/gtest.h>

namespace zov::cli {
namespace {

TEST(MergeLang, FromTheBaseFileExtension) {
  struct Case {
    const char* path;
    const char* lang;
  } cases[] = {
      {"a.go", "go"},       {"src/A.GO", "go"},    {"x.py", "py"},         {"x.ts", "ts"},
      {"base.tsx", "ts"},   {"x.js", "js"},        {"notes.txt", "js"},    {"Makefile", "js"},
      {"dir.v2/file", "js"},  // the dot of a directory is no extension
      {"x.tar.py", "py"},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeLangForPath(c.path), c.lang) << c.path;
}

}  // namespace
}  // namespace zov::cli
