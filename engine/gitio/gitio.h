// Reading a git repository in place: resolve a name to a commit, offer the
// commit's files as a FileSource, list the paths that differ between two
// revisions, and list a working tree's uncommitted paths.
//
//   auto src = OpenSource("/repo", "main");   // every blob of main, in memory
//   snapshot::Create(db, *src, ...);          // captured like a directory
//
// Repositories are read through libgit2; the revision diff and the dirty
// list run the git program.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "engine/filesource/filesource.h"

struct git_repository;

namespace zov::engine::gitio {

using filesource::FileInfo;

// A commit found by ResolveRef.
struct Commit {
  std::string Hash;  // 40 lowercase hexadecimal digits
};

// Paths of one diff, each list in the order git reports them.
struct FileChanges {
  std::vector<std::string> Added;
  std::vector<std::string> Modified;
  std::vector<std::string> Deleted;
};

// An opened repository and the directory it was opened from.
class Repository {
 public:
  ~Repository();
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  const std::string& Path() const { return path_; }

  // refs/heads/<name>, else refs/tags/<name> (not peeled: an annotated tag
  // fails "getting commit: …"), else a full 40-digit commit hash. Throws
  // zov::Error "resolving ref \"<name>\": not a branch, tag, or commit hash".
  Commit ResolveRef(std::string_view name) const;

  // `git diff --name-status -z` between two revisions, run in Path().
  // A rename counts as a deletion of the old path and an addition of the new;
  // copies, type changes and unmerged paths are left out. Revisions that
  // begin with "-" are refused. Throws "git diff --name-status: …".
  FileChanges DiffFilesNative(std::string_view base, std::string_view head) const;

  // The same from the two commits' trees through libgit2, without renames.
  FileChanges DiffFiles(const Commit& base, const Commit& head) const;

  git_repository* Handle() const { return repo_; }

 private:
  friend std::shared_ptr<Repository> Open(std::string_view dir);
  Repository() = default;
  git_repository* repo_ = nullptr;
  std::string path_;
};

// Opens the repository at exactly dir (parents are not searched). Throws
// zov::Error "opening repository: …".
std::shared_ptr<Repository> Open(std::string_view dir);

// The files of one commit, read whole when it is opened; never changes.
class GitSource : public filesource::FileSource {
 public:
  // Read afresh from the commit's tree: "getting file <path>: …".
  FileInfo GetFile(std::string_view path) const override;
  // Every file of the commit, depth first in tree order; no ignore rules.
  const std::vector<FileInfo>& GetFiles() const override { return files_; }
  std::string Identifier() const override { return commit_.Hash; }
  std::string SourceType() const override { return "git"; }

  const Commit& GetCommit() const { return commit_; }
  const std::shared_ptr<Repository>& GetRepository() const { return repo_; }

 private:
  friend std::unique_ptr<GitSource> OpenSource(std::string_view, std::string_view);
  GitSource() = default;
  std::shared_ptr<Repository> repo_;
  Commit commit_;
  std::vector<FileInfo> files_;
};

// Open, ResolveRef and load every blob; the first error passes unchanged.
std::unique_ptr<GitSource> OpenSource(std::string_view repo_path, std::string_view ref);

// Paths with staged, unstaged or untracked changes, from
// `git status --porcelain -z` in dir, in git's order (an untracked
// directory as one path ending in "/"). Throws "git status --porcelain -z: …".
std::vector<std::string> DirtyPaths(std::string_view dir);

// The parse of `git status --porcelain -z` output, for DirtyPaths.
std::vector<std::string> ParsePorcelainZ(std::string_view out);
// The parse of `git diff --name-status -z` output, for DiffFilesNative.
FileChanges ParseNameStatusZ(std::string_view out);

// True when path (backslashes read as slashes, one leading "./" dropped)
// lies under .codex/, .claude/ or .zov/.
bool IsZovArtifact(std::string_view path);
// The paths that are not artefacts, in the order given.
std::vector<std::string> FilterZovArtifacts(const std::vector<std::string>& paths);

// Language word of a path: the directory source's table plus graphql and proto.
std::string DetectLang(std::string_view path);

// Errors of the command-line program's git write helpers. Wrapping keeps
// them recognisable: IsSentinel looks through the whole cause chain.
const zov::Error& ErrNothingToCommit();  // "nothing to commit: working tree clean"
const zov::Error& ErrRebaseConflict();   // "rebase conflict"
const zov::Error& ErrNothingToStash();   // "nothing to stash: the given paths have no changes"
bool IsSentinel(const std::exception& err, const zov::Error& sentinel);

}  // namespace zov::engine::gitio
