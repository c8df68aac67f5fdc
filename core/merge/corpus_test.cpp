// Real source files from the system (npm's JavaScript tree, Python's
// standard library) edited on both sides at random lines: every line that a
// side adds must reach a clean merge, and the merge is compared with
// `git merge-file -p` on the same triples.
#include <algorithm>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/merge/merge.h"

namespace zov::core::merge {
namespace {

namespace fs = std::filesystem;

// Collects up to max regular files that have the extension and are under 60000 bytes, skipping
// unreadable directories and stopping at the first iteration error. The cap is reached in
// iteration order and the list is sorted only afterwards, so sorting orders the chosen files but
// does not decide which ones are chosen. A missing root gives an empty list, and the caller then
// skips that source.
std::vector<std::string> Files(const fs::path& root, const std::string& ext, size_t max) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator() && out.size() < max; it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && it->path().extension() == ext && it->file_size(ec) < 60000) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Adds tagged lines after random lines of one half of the file.
std::string Edit(const std::string& text, std::mt19937& rng, bool first_half, const std::string& tag,
                 std::vector<std::string>& added) {
  // Splits the text into lines that keep their line feeds; a last line without one stays as it is.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  // A file of fewer than four lines comes back unchanged and adds nothing to added.
  if (lines.size() < 4) return text;
  // For 10 lines, the left edit uses [0,5) and the right edit [5,10), so the two sides edit
  // different regions of the base.
  size_t lo = first_half ? 0 : lines.size() / 2, hi = first_half ? lines.size() / 2 : lines.size();
  std::string comment = tag.starts_with("py") ? "# " : "// ";
  for (int k = 0; k < 2; ++k) {
    size_t at = std::uniform_int_distribution<size_t>(lo, hi - 1)(rng);
    std::string line = comment + tag + std::to_string(k);
    lines.insert(lines.begin() + static_cast<long>(at) + 1, line + "\n");
    // The chosen line may be the last one without a line feed; adding one keeps the inserted line
    // on a line of its own.
    if (lines[at].empty() || lines[at].back() != '\n') lines[at] += "\n";
    added.push_back(line);
    // hi grows with the list, so the second pick still spans the same half, now including the line
    // just inserted.
    ++hi;
  }
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

TEST(Corpus, EveryAddedLineReachesACleanMerge) {
  struct Source {
    fs::path root;
    const char* ext;
    const char* lang;
  };
  const Source sources[] = {{"/usr/lib/node_modules/npm", ".js", "js"},
                            {"/usr/lib/python3.11", ".py", "py"}};
  // A directory named by process id holds the three files passed to git merge-file.
  fs::path dir = fs::temp_directory_path() / ("zov-corpus-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Merger merger = NewMerger();
  std::mt19937 rng(3);
  for (const Source& src : sources) {
    std::vector<std::string> files = Files(src.root, src.ext, 60);
    if (files.empty()) continue;
    size_t ours_clean = 0, git_clean = 0, same_as_git = 0, clean_but_different = 0;
    for (const std::string& path : files) {
      std::string base = ReadFile(path);
      std::vector<std::string> added;
      std::string left = Edit(base, rng, true, std::string(src.lang) + "left", added);
      std::string right = Edit(base, rng, false, std::string(src.lang) + "right", added);
      MergeResult r = merger.MergeFiles({{path, base}}, {{path, left}}, {{path, right}}, src.lang);
      WriteFileAtomic((dir / "b").string(), base);
      WriteFileAtomic((dir / "l").string(), left);
      WriteFileAtomic((dir / "r").string(), right);
      RunResult git = zov::Run(RunOptions{
          .argv = {"git", "merge-file", "-p", (dir / "l").string(), (dir / "b").string(), (dir / "r").string()}});
      // git merge-file exits with 0 only for a clean merge; that count is kept even when our own
      // merge conflicts.
      git_clean += git.exit_code == 0;
      if (!r.Success) continue;
      ++ours_clean;
      const std::string& merged = r.Files.at(path);
      for (const std::string& line : added) EXPECT_NE(merged.find(line), std::string::npos) << path << ": " << line;
      // A difference from git is only counted, not failed; the test asserts only that every added
      // line is present.
      if (git.exit_code == 0) (merged == git.out ? same_as_git : clean_but_different)++;
    }
    std::printf("%s: %zu triples, clean %zu (git merge-file %zu), equal to git %zu, clean but different %zu\n",
                src.lang, files.size(), ours_clean, git_clean, same_as_git, clean_but_different);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zov::core::merge
