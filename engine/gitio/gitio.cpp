/*
 * Implements the repository reads, using libgit2 through git2() for opening, resolving and tree
 * reads, and the git program for the name-status diff and the dirty list. Each libgit2 handle sits
 * in an Owned wrapper that frees it on scope exit, so throws release it. OpenSource walks the
 * commit's tree once and keeps every blob in memory, while GetFile reads one path afresh. The -z
 * outputs are split on NUL and parsed record by record.
 */
#include "engine/gitio/gitio.h"


#include <fmt/format.h>

#include "core/base/quote.h"
#include "core/base/subprocess.h"
#include "engine/gitio/git2.h"

namespace zov::engine::gitio {
namespace {

void EnsureInit() { git2(); }

// libgit2's last error as a cause for zov::Error.
zov::Error GitError(std::string_view context) {
  // Reads libgit2's last error, so it must be called straight after the failing call, before
  // another libgit2 call replaces it.
  const git_error* e = git2().git_error_last();
  std::runtime_error cause(e && e->message ? e->message : "unknown libgit2 error");
  return zov::Error(context, cause);
}

// Frees its handle through the given Git2 member when it leaves scope; a null p frees nothing.
template <typename T, void (*(Git2::*Free))(T*)>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p) (git2().*Free)(p);
  }
};
using OwnedRef = Owned<git_reference, &Git2::git_reference_free>;
using OwnedCommit = Owned<git_commit, &Git2::git_commit_free>;
using OwnedTree = Owned<git_tree, &Git2::git_tree_free>;
using OwnedBlob = Owned<git_blob, &Git2::git_blob_free>;
using OwnedEntry = Owned<git_tree_entry, &Git2::git_tree_entry_free>;
using OwnedDiff = Owned<git_diff, &Git2::git_diff_free>;

std::string OidHex(const git_oid* oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git2().git_oid_tostr(buf, sizeof buf, oid);
  return buf;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes leading hex pairs into a zero-filled 20-byte name; stops at the
// first non-digit or an unpaired last digit, drops bytes past the twentieth.
git_oid LenientOid(std::string_view name) {
  // The buffer starts zero-filled, so bytes that are not parsed stay zero; for example, "a1b"
  // decodes only 0xa1, and the loop bound drops the unpaired b.
  unsigned char raw[GIT_OID_RAWSZ] = {};
  for (size_t i = 0; i + 1 < name.size(); i += 2) {
    int hi = HexValue(name[i]), lo = HexValue(name[i + 1]);
    if (hi < 0 || lo < 0) break;
    if (i / 2 < GIT_OID_RAWSZ) raw[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  git_oid oid;
  git2().git_oid_fromraw(&oid, raw);
  return oid;
}

void LookupCommit(git_repository* repo, const git_oid* oid, OwnedCommit& out) {
  if (git2().git_commit_lookup(&out.p, repo, oid) != 0) throw GitError("getting commit");
}

// The target of refs/<prefix><name>, symbolic references followed; false when absent.
bool RefTarget(git_repository* repo, const std::string& full, git_oid& oid) {
  OwnedRef ref, resolved;
  if (git2().git_reference_lookup(&ref.p, repo, full.c_str()) != 0) return false;
  if (git2().git_reference_resolve(&resolved.p, ref.p) != 0) return false;
  const git_oid* target = git2().git_reference_target(resolved.p);
  if (!target) return false;
  git2().git_oid_cpy(&oid, target);
  return true;
}

void CommitTree(git_repository* repo, const Commit& c, OwnedTree& tree, const char* context) {
  git_oid oid;
  // c.Hash must be full hex; parse, lookup and tree failures all share one context.
  if (git2().git_oid_fromstr(&oid, c.Hash.c_str()) != 0) throw GitError(context);
  OwnedCommit commit;
  if (git2().git_commit_lookup(&commit.p, repo, &oid) != 0 || git2().git_commit_tree(&tree.p, commit.p) != 0) {
    throw GitError(context);
  }
}

std::string ReadBlob(git_repository* repo, const git_oid* id, const std::string& path) {
  OwnedBlob blob;
  if (git2().git_blob_lookup(&blob.p, repo, id) != 0) throw GitError(fmt::format("opening file {}", path));
  const char* data = static_cast<const char*>(git2().git_blob_rawcontent(blob.p));
  auto size = static_cast<size_t>(git2().git_blob_rawsize(blob.p));
  // An empty blob may give null data, which is read as an empty string; only a non-empty blob
  // without data fails.
  if (size > 0 && !data) throw GitError(fmt::format("reading file {}", path));
  return std::string(data ? data : "", size);
}

// The payload of the walk callback: files collects the records, and failure parks an exception,
// which must not propagate through libgit2's C frames.
struct WalkState {
  git_repository* repo;
  std::vector<FileInfo>* files;
  std::exception_ptr failure;
};

int WalkFile(const char* root, const git_tree_entry* entry, void* payload) {
  auto* st = static_cast<WalkState*>(payload);
  if (git2().git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;  // subtrees are walked, submodules skipped
  // root is the directory prefix libgit2 passes, empty at the top and ending in "/" below, e.g.
  // "dir.d/" + "Makefile".
  std::string path = std::string(root) + git2().git_tree_entry_name(entry);
  try {
    FileInfo info;
    info.Lang = DetectLang(path);
    info.Content = ReadBlob(st->repo, git2().git_tree_entry_id(entry), path);
    info.Path = std::move(path);
    st->files->push_back(std::move(info));
  } catch (...) {
    // A negative return stops the walk; OpenSource rethrows the parked exception.
    st->failure = std::current_exception();
    return -1;
  }
  return 0;
}

void RefuseOption(std::string_view rev) {
  // Only the first character is checked; an empty revision passes and is left for git to reject.
  if (!rev.empty() && rev.front() == '-') {
    throw zov::Error(fmt::format("git diff --name-status: revision {} begins with \"-\"", Quote(rev)));
  }
}

zov::Error CommandError(std::string_view context, const RunResult& r) {
  // A timeout takes precedence over the exit status, and stderr with trailing newlines trimmed is
  // appended, e.g. "exit status 128: fatal: bad".
  std::string detail = r.timed_out ? "timed out" : fmt::format("exit status {}", r.exit_code);
  std::string err(r.err);
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  if (!err.empty()) detail += ": " + err;
  return zov::Error(context, std::runtime_error(detail));
}

// NUL-separated fields of git's -z output.
std::vector<std::string_view> SplitNul(std::string_view out) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Using <= keeps a trailing empty field: "a\0" gives "a" and "", and empty input gives one empty
  // field; callers skip those.
  while (start <= out.size()) {
    size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    parts.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

Repository::~Repository() {
  // repo_ is null after a failed open, so nothing is freed in that case.
  if (repo_) git2().git_repository_free(repo_);
}

std::shared_ptr<Repository> Open(std::string_view dir) {
  EnsureInit();
  std::shared_ptr<Repository> repo(new Repository());
  repo->path_ = std::string(dir);
  // NO_SEARCH opens exactly this directory, so a subdirectory of a work tree fails rather than
  // finding its parent.
  if (git2().git_repository_open_ext(&repo->repo_, repo->path_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    // Cleared so that the destructor, which runs as the shared_ptr unwinds, frees nothing the
    // failed open may have left behind.
    repo->repo_ = nullptr;
    throw GitError("opening repository");
  }
  return repo;
}

Commit Repository::ResolveRef(std::string_view name) const {
  git_oid oid;
  std::string n(name);
  // Branches are tried before tags, so a name that is both resolves to the branch.
  if (RefTarget(repo_, "refs/heads/" + n, oid) || RefTarget(repo_, "refs/tags/" + n, oid)) {
    OwnedCommit commit;
    LookupCommit(repo_, &oid, commit);
    return Commit{OidHex(git2().git_commit_id(commit.p))};
  }
  // Otherwise the name is decoded leniently as a full id; an abbreviation is zero-padded, not
  // matched as a prefix.
  git_oid guess = LenientOid(name);
  OwnedCommit commit;
  if (git2().git_commit_lookup(&commit.p, repo_, &guess) == 0) return Commit{OidHex(git2().git_commit_id(commit.p))};
  throw zov::Error(fmt::format("resolving ref {}: not a branch, tag, or commit hash", Quote(name)));
}

FileChanges Repository::DiffFilesNative(std::string_view base, std::string_view head) const {
  // Refused before git runs, so a revision cannot be read as an option.
  RefuseOption(base);
  RefuseOption(head);
  // --end-of-options makes git read both arguments as revisions, and -z gives unquoted
  // NUL-separated paths, so tabs and non-ASCII names arrive raw.
  RunResult r = Run(RunOptions{
      .argv = {"git", "diff", "--name-status", "-z", "--end-of-options", std::string(base), std::string(head)},
      .dir = path_});
  if (!r.Ok()) throw CommandError("git diff --name-status", r);
  return ParseNameStatusZ(r.out);
}

FileChanges ParseNameStatusZ(std::string_view out) {
  FileChanges changes;
  auto parts = SplitNul(out);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view status = parts[i];
    // Empty fields, such as the one after the last NUL, are skipped.
    if (status.empty()) continue;
    char kind = status.front();
    // Renames and copies carry two paths, every other status one.
    size_t paths = (kind == 'R' || kind == 'C') ? 2 : 1;
    // A record that lacks its paths ends parsing, e.g. a trailing "R100", "a" with its second path
    // missing.
    if (i + paths >= parts.size()) break;
    std::string_view first = parts[i + 1];
    std::string_view second = paths == 2 ? parts[i + 2] : std::string_view();
    i += paths;
    switch (kind) {
      case 'A': changes.Added.emplace_back(first); break;
      case 'D': changes.Deleted.emplace_back(first); break;
      case 'M': changes.Modified.emplace_back(first); break;
      case 'R':
        // For example, "R087", "old.go", "new.go" deletes old.go and adds new.go; the score after
        // the letter is ignored.
        changes.Deleted.emplace_back(first);
        changes.Added.emplace_back(second);
        break;
      default: break;  // copies, type changes, unmerged paths
    }
  }
  return changes;
}

FileChanges Repository::DiffFiles(const Commit& base, const Commit& head) const {
  OwnedTree base_tree, head_tree;
  CommitTree(repo_, base, base_tree, "getting base tree");
  CommitTree(repo_, head, head_tree, "getting head tree");
  OwnedDiff diff;
  // Null options mean no rename detection, so a rename shows as one deletion and one addition.
  if (git2().git_diff_tree_to_tree(&diff.p, repo_, base_tree.p, head_tree.p, nullptr) != 0) throw GitError("computing diff");
  FileChanges changes;
  size_t n = git2().git_diff_num_deltas(diff.p);
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git2().git_diff_get_delta(diff.p, i);
    switch (d->status) {
      case GIT_DELTA_ADDED: changes.Added.emplace_back(d->new_file.path); break;
      case GIT_DELTA_DELETED: changes.Deleted.emplace_back(d->old_file.path); break;
      case GIT_DELTA_MODIFIED: changes.Modified.emplace_back(d->new_file.path); break;
      default: break;
    }
  }
  return changes;
}

std::unique_ptr<GitSource> OpenSource(std::string_view repo_path, std::string_view ref) {
  std::unique_ptr<GitSource> src(new GitSource());
  // The source holds the repository so it stays alive for later GetFile calls.
  src->repo_ = Open(repo_path);
  src->commit_ = src->repo_->ResolveRef(ref);
  OwnedTree tree;
  CommitTree(src->repo_->Handle(), src->commit_, tree, "getting tree");
  WalkState st{src->repo_->Handle(), &src->files_, nullptr};
  // A pre-order walk puts files in tree order, with a directory's files at the point where that
  // directory sorts, e.g. README.MD before dir.d/Makefile.
  int rc = git2().git_tree_walk(tree.p, GIT_TREEWALK_PRE, WalkFile, &st);
  // The parked exception is checked first, so the callback's own error passes unchanged instead of
  // a generic libgit2 one.
  if (st.failure) std::rethrow_exception(st.failure);
  if (rc != 0) throw GitError("getting tree");
  return src;
}

FileInfo GitSource::GetFile(std::string_view path) const {
  OwnedTree tree;
  CommitTree(repo_->Handle(), commit_, tree, "getting tree");
  std::string p(path);
  OwnedEntry entry;
  if (git2().git_tree_entry_bypath(&entry.p, tree.p, p.c_str()) != 0) throw GitError(fmt::format("getting file {}", p));
  if (git2().git_tree_entry_type(entry.p) != GIT_OBJECT_BLOB) {
    throw zov::Error(fmt::format("getting file {}", p), std::runtime_error("not a file"));
  }
  FileInfo info;
  // AbsPath stays empty because the content comes from the object database, not from disk.
  info.Content = ReadBlob(repo_->Handle(), git2().git_tree_entry_id(entry.p), p);
  info.Lang = DetectLang(p);
  info.Path = std::move(p);
  return info;
}

std::vector<std::string> DirtyPaths(std::string_view dir) {
  RunResult r = Run(RunOptions{.argv = {"git", "status", "--porcelain", "-z"}, .dir = std::string(dir)});
  if (!r.Ok()) throw CommandError("git status --porcelain -z", r);
  return ParsePorcelainZ(r.out);
}

std::vector<std::string> ParsePorcelainZ(std::string_view out) {
  std::vector<std::string> paths;
  auto parts = SplitNul(out);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view e = parts[i];
    // Each entry is two status letters, a space and the path, so an entry of three characters or
    // fewer carries no path; this check also skips the empty last field.
    if (e.size() <= 3) continue;
    paths.emplace_back(e.substr(3));
    // A rename or copy is followed by the path it came from.
    if (e[0] == 'R' || e[0] == 'C' || e[1] == 'R' || e[1] == 'C') ++i;
  }
  return paths;
}

bool IsZovArtifact(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string_view v = p;
  // Only one leading "./" is dropped, and matching is case-sensitive, so ".Zov/x" is kept.
  if (v.starts_with("./")) v.remove_prefix(2);
  for (std::string_view prefix : {".codex/", ".claude/", ".zov/"}) {
    if (v.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> FilterZovArtifacts(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    if (!IsZovArtifact(p)) kept.push_back(p);
  }
  return kept;
}

}  // namespace zov::engine::gitio
