/*
 * Runs DetectLang over a table of names and expected words, covering directory prefixes,
 * upper-case extensions, dotfiles, multi-dot names, a dotted directory, a trailing dot and the
 * empty name.
 */
#include "engine/dirio/lang.h"

#include <gtest/gtest.h>

namespace zov::engine::dirio {
namespace {

TEST(DetectLang, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"main.go", "go"},        {"a/b/c.py", "python"},   {"x.JSX", "js"},         {"App.TSX", "ts"},
      {"lib.mjs", "js"},        {"README.markdown", "markdown"}, {"notes.txt", "text"}, {"setup.cfg", "ini"},
      {".env", "env"},          {".gitignore", "blob"},   {"Makefile", "blob"},    {"a.tar.gz", "blob"},
      {"x.h", "c"},             {"x.hpp", "cpp"},         {"run.zsh", "shell"},    {"s.scss", "css"},
      {"dir.go/file", "blob"},  {"trailing.", "blob"},    {"build.gradle.kts", "kotlin"}, {"", "blob"},
  };
  // The name is streamed into each expectation so a failing row reports which input it was.
  for (auto [name, want] : cases) EXPECT_EQ(DetectLang(name), want) << name;
}

}  // namespace
}  // namespace zov::engine::dirio
