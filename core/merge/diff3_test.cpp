/*
 * Checks LineMerge3 on small hand-made triples for the semantics of git merge-file. It then runs
 * random line edits of a twelve-line base against git merge-file itself, comparing the text only
 * where both report a clean merge.
 */
#include "core/merge/diff3.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "core/base/file.h"
#include "core/base/subprocess.h"

namespace zov::core::merge {
namespace {

struct Case {
  const char* base;
  const char* left;
  const char* right;
  bool clean;
  const char* want;
};

TEST(LineMerge3, Diff3Semantics) {
  // Trace of the last case: right's "x" is a pure insertion taken from right, "a\n" is stable, and
  // the base "b" against left "b\n" and right "b" goes to left because right matches the base. The
  // result is "x\na\nb\n".
  const Case cases[] = {
      {"a\nb\nc\n", "A\nb\nc\n", "a\nb\nC\n", true, "A\nb\nC\n"},
      {"a\nb\nc\n", "A\nb\nc\n", "A\nb\nc\n", true, "A\nb\nc\n"},      // same change once
      {"a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n", false, ""},              // adjacent changes
      {"a\nb\nc\n", "X\nb\nc\n", "Y\nb\nc\n", false, ""},              // overlapping
      {"a\n", "a\nl\n", "a\nr\n", false, ""},                          // two inserts at one point
      {"a\nb\nc\nd\ne\n", "a\nc\nd\ne\n", "a\nb\nc\nd\nE\n", true, "a\nc\nd\nE\n"},
      {"", "x\n", "", true, "x\n"},
      {"a", "a\nb", "z\na", false, ""},  // "a" and "a\n" are different lines
      {"a\nb", "a\nb\n", "x\na\nb", true, "x\na\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + "|" + c.left + "|" + c.right);
    LineMergeResult r = LineMerge3(c.base, c.left, c.right);
    EXPECT_EQ(r.Clean, c.clean);
    EXPECT_EQ(r.Text, c.want);
  }
}

// On random edits of one text, a clean merge agrees with git merge-file.
TEST(LineMerge3, AgreesWithGitMergeFileWhenClean) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zov-diff3-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::mt19937 rng(11);
  // Each call copies the base lines and makes two random edits: delete a line, insert "new" plus a
  // number before it, or append an apostrophe. Every resulting line ends in a line feed.
  auto mutate = [&](std::vector<std::string> lines) {
    std::uniform_int_distribution<int> op(0, 2);
    for (int k = 0; k < 2 && !lines.empty(); ++k) {
      size_t i = std::uniform_int_distribution<size_t>(0, lines.size() - 1)(rng);
      switch (op(rng)) {
        case 0: lines.erase(lines.begin() + static_cast<long>(i)); break;
        case 1: lines.insert(lines.begin() + static_cast<long>(i), "new" + std::to_string(rng() % 100)); break;
        default: lines[i] += "'"; break;
      }
    }
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  };
  int agreed = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> base;
    for (int i = 0; i < 12; ++i) base.push_back("line" + std::to_string(i));
    std::string b, l = mutate(base), r = mutate(base);
    for (const auto& x : base) b += x + "\n";
    WriteFileAtomic((dir / "b").string(), b);
    WriteFileAtomic((dir / "l").string(), l);
    WriteFileAtomic((dir / "r").string(), r);
    RunResult git = zov::Run(RunOptions{.argv = {"git", "merge-file", "-p", (dir / "l").string(), (dir / "b").string(),
                                            (dir / "r").string()}});
    LineMergeResult ours = LineMerge3(b, l, r);
    if (git.exit_code == 0 && ours.Clean) {
      EXPECT_EQ(ours.Text, git.out) << b << "--\n" << l << "--\n" << r;
      ++agreed;
    }
  }
  // Requiring more than ten agreements keeps the test from passing when most rounds have a
  // conflict on one side or the other.
  EXPECT_GT(agreed, 10);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zov::core::merge
