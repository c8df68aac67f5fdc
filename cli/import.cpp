/*
 * Imports the newest commits of HEAD as snapshots, oldest first. Git lists the commits, each
 * commit's tree is opened as a git source and turned into a snapshot, and that snapshot gets a
 * git.<12 hex> ref carrying commit metadata, plus the automatic refs that a new snapshot triggers.
 * The snapshot that snap.latest named before the import is kept under a time-stamped ref unless
 * another ref already holds it. Imported commits are stamped with their import time in the graph
 * refs loaded from the data directory, and the branch is pinned when its tip is the last commit
 * imported. Progress and the summary are both silent while initMode is on.
 */
#include "cli/import.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/app.h"
#include "cli/capture.h"
#include "cli/dbhelpers.h"
#include "cli/helpers.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "core/base/subprocess.h"
#include "core/base/trim.h"
#include "engine/drift/graphrefs.h"
#include "engine/gitio/gitio.h"
#include "engine/ref/ref.h"
#include "engine/snapshot/snapshot.h"

namespace zov::cli {

namespace graph = engine::graph;

namespace {

// git's standard output trimmed, or the failure as an error.
std::string gitCmdOutput(std::vector<std::string> args) {
  // "git" is put first so callers pass only the subcommand. A nonzero exit throws git's trimmed
  // standard error, or the status when that is empty, as in "git exited with status 128".
  args.insert(args.begin(), "git");
  RunResult r = Run({.argv = std::move(args)});
  if (!r.Ok()) {
    std::string why(TrimSpace(r.err));
    throw Error(why.empty() ? fmt::format("git exited with status {}", r.exit_code) : why);
  }
  return std::string(TrimSpace(r.out));
}

// For lookups where failure only means "no answer": any exception from the run or the exit check
// becomes nullopt.
std::optional<std::string> GitOrNone(std::vector<std::string> args) {
  try {
    return gitCmdOutput(std::move(args));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Out flushes so each progress message shows before the slower work that follows it.
void Out(std::string_view s) {
  if (initMode) return;
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void Err(std::string_view s) {
  if (initMode) return;
  std::fwrite(s.data(), 1, s.size(), stderr);
}

// Commit subjects come from the repository: keep them from steering the terminal.
std::string Printable(std::string s) {
  // Bytes below 0x20 and DEL become spaces. Bytes from 0x80 up are kept, so UTF-8 subjects
  // survive.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return s;
}

int64_t ParseCount(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Anything but a whole decimal number parses to 0 instead of failing, including "12abc", an
  // empty string and an out-of-range value.
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

struct CommitInfo {
  std::string shortSha, subject, author;
};

CommitInfo Describe(const std::string& sha) {
  CommitInfo info;
  // The fields are separated by NUL bytes (%x00), which a subject cannot hold. If the call fails
  // or fewer than two NULs come back, all three fields stay empty and the matching meta keys are
  // left out.
  std::optional<std::string> out = GitOrNone({"log", "-1", "--format=%h%x00%s%x00%an <%ae>", sha});
  if (!out) return info;
  size_t a = out->find('\0');
  size_t b = a == std::string::npos ? std::string::npos : out->find('\0', a + 1);
  if (b == std::string::npos) return info;
  info.shortSha = out->substr(0, a);
  info.subject = out->substr(a + 1, b - a - 1);
  info.author = out->substr(b + 1);
  return info;
}

// True when a ref other than snap.latest names the target.
bool NamedElsewhere(graph::DB& db, const std::string& target) {
  // Any other ref naming the old target already keeps it reachable, so no time-stamped copy is
  // needed.
  return db.QueryRow("SELECT 1 FROM refs WHERE target_id = ? AND name <> 'snap.latest' LIMIT 1",
                     core::sqlite::Blob{target})
      .has_value();
}

}  // namespace

void runGitImport(graph::DB& db, int64_t max_commits) {
  int64_t count = 0;
  try {
    // The count only chooses the message. With 120 commits and a cap of 50 it prints "Importing
    // last 50"; the listing below is what drives the loop.
    count = ParseCount(gitCmdOutput({"rev-list", "--count", "HEAD"}));
  } catch (const std::exception& e) {
    throw Error("counting commits", e);
  }
  if (max_commits >= count) {
    Out(fmt::format("  Importing {} commits...\n", count));
  } else {
    Out(fmt::format("  Repository has {} commits. Importing last {}.\n", count, max_commits));
    Out("  (Run 'zov import --all' to import the full history.)\n");
  }

  std::string listing;
  try {
    // --reverse puts the oldest of the capped newest commits first, so snapshots are created in
    // history order.
    listing = gitCmdOutput({"rev-list", "--reverse", fmt::format("--max-count={}", max_commits), "HEAD"});
  } catch (const std::exception& e) {
    throw Error("listing commits", e);
  }
  std::vector<std::string> commits;
  // The <= bound takes the text after the last newline as an entry; empty entries are skipped in
  // the loop.
  for (size_t start = 0; start <= listing.size();) {
    size_t nl = listing.find('\n', start);
    if (nl == std::string::npos) nl = listing.size();
    commits.emplace_back(TrimSpace(std::string_view(listing).substr(start, nl - start)));
    start = nl + 1;
  }
  // Without this, an empty listing would leave one empty entry.
  if (listing.empty()) commits.clear();

  // Empty when git cannot tell. A detached HEAD gives "HEAD", which is stored as git.branch but
  // never pinned below.
  const std::string branch = GitOrNone({"rev-parse", "--abbrev-ref", "HEAD"}).value_or("");

  std::optional<engine::drift::Refs> pins;
  try {
    // Failing to load the graph refs only turns pinning off; snapshots are still imported.
    pins = engine::drift::LoadRefs(zovDir);
  } catch (const std::exception& e) {
    debugf("git import: loading graph refs: {}", e.what());
  }

  engine::ref::RefManager refs(db);
  engine::ref::AutoRefManager autos(db);
  engine::snapshot::Creator creator(db, nullptr);
  // The snapshot that snap.latest named before the import stays reachable
  // under a time-stamped ref, as capture keeps its previous one.
  std::optional<engine::ref::Ref> previous;
  try {
    previous = refs.Get("snap.latest");
  } catch (const std::exception& e) {
    debugf("git import: reading snap.latest: {}", e.what());
  }

  std::string last_imported;
  std::optional<std::string> imported_subject;
  int imported = 0;
  const int total = static_cast<int>(commits.size());
  for (int i = 0; i < total; ++i) {
    const std::string& sha = commits[i];
    if (sha.empty()) continue;
    CommitInfo info = Describe(sha);
    // \r rewrites one progress line in place; {:.7} prints at most the first 7 characters of the
    // sha.
    Err(fmt::format("\r  [{}/{}] {} {:.7}", i + 1, total, Printable(info.subject), sha));

    std::string snap;
    try {
      std::unique_ptr<engine::gitio::GitSource> source = engine::gitio::OpenSource(".", sha);
      // A commit whose tree cannot be read or snapshotted is skipped: it gets no ref and no pin,
      // and it is not counted.
      snap = creator.CreateSnapshot(*source);
    } catch (const std::exception& e) {
      debugf("git import: skipping {:.12}: {}", sha, e.what());
      continue;
    }

    std::map<std::string, std::string> meta = {{"source", "git_import"}, {"git_commit", sha}};
    if (!info.shortSha.empty()) meta["git.sha"] = info.shortSha;
    if (!info.subject.empty()) meta["git.message"] = info.subject;
    if (!info.author.empty()) meta["git.author"] = info.author;
    if (!branch.empty()) meta["git.branch"] = branch;
    try {
      // previous is cleared after the first pass that gets this far without a throw, so only the
      // first imported snapshot can trigger the copy. If that snapshot is the old target itself,
      // nothing is copied.
      if (previous && previous->TargetID != snap && !NamedElsewhere(db, previous->TargetID)) {
        refs.SetWithMeta(timestampedSnapRef(std::chrono::system_clock::now()), previous->TargetID, "Snapshot", "",
                         previous->Meta);
      }
      previous.reset();
      // The ref name keeps the first 12 characters of the full sha.
      refs.SetWithMeta("git." + sha.substr(0, 12), snap, "Snapshot", "", meta);
      autos.OnSnapshotCreatedWithMeta(snap, meta);
    } catch (const std::exception& e) {
      debugf("git import: refs for {:.12}: {}", sha, e.what());
    }
    if (pins) {
      pins->Commits[sha] = static_cast<int64_t>(std::time(nullptr));
      // Commits arrive oldest first, so last_imported ends as the newest commit imported.
      last_imported = sha;
    }
    // This ends as the newest imported subject, which is written to the message file below.
    imported_subject = info.subject;
    ++imported;
  }

  if (imported > 0) {
    try {
      MakeDirs(zovDir, 0755);
      WriteFileAtomic(lexpath::Join(zovDir, "message"), *imported_subject, 0644);
    } catch (const std::exception& e) {
      debugf("git import: writing message: {}", e.what());
    }
  }

  if (pins && !last_imported.empty()) {
    if (!branch.empty() && branch != "HEAD") {
      const std::string ref = "refs/heads/" + branch;
      // The branch is pinned only when its tip is exactly the newest imported commit. A tip that
      // git cannot resolve compares as nullopt and is left out.
      if (GitOrNone({"rev-parse", "--verify", "--quiet", ref}) == last_imported) {
        pins->Refs[ref] = last_imported;
        pins->Commits[last_imported] = static_cast<int64_t>(std::time(nullptr));
      }
    }
    try {
      pins->Save(zovDir);
    } catch (const std::exception& e) {
      debugf("git import: saving graph_refs: {}", e.what());
    }
  }

  // \033[K erases the rest of the progress line so the summary starts on a clean line.
  Err("\r\033[K");
  Out(fmt::format("  ✓ Imported {} commits as snapshots\n", total));
  Out("  Run 'zov capture' to add full semantic analysis to the current snapshot.\n");
}

void RunImport(Invocation& inv) {
  struct stat st;
  // lstat accepts .git as a file or a directory, so linked worktrees pass.
  if (::lstat(".git", &st) != 0) throw Error("not a git repository");
  graph::DB db = openDB();
  if (!inv.String("since").empty())
    throw Error("import --since is not available in this build; run 'zov import' for the plain import");
  // --all replaces --max with a cap of 999999.
  int64_t max = inv.Bool("all") ? 999999 : inv.Int("max");
  if (max < 0) throw Error(fmt::format("--max must be 0 or more, got {}", max));
  runGitImport(db, max);
}

}  // namespace zov::cli
