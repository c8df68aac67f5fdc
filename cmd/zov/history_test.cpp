// zov status, diff and log on real git repositories made in temporary
// directories.
#include <sys/stat.h>
#include <utime.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/zov/zovtest.h"
#include "core/sqlite/sqlite.h"

namespace {

using namespace zovtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// A git repository on branch main with one commit, "first", holding .gitignore, a.go, web/b.js and
// conf.yaml; build/out.o is on disk but matched by the build/ rule, so it must never appear in any
// file list. No .git/zov directory exists yet, so each test decides when Zov data appears.
struct Repo : TempDir {
  Repo() {
    Git(*this, {"init", "-q", "-b", "main"});
    Write(".gitignore", "home-zov/\nbuild/\n");
    Write("a.go", "package a\n\nfunc F() int { return 1 }\n");
    Write("web/b.js", "export function f(x) { if (x > 1) return 2 }\n");
    Write("conf.yaml", "name: one\nport: 80\n");
    Write("build/out.o", "ignored\n");
    Commit(*this, "first");
  }
  // Extra variables are appended after GitEnv's, so a test can add settings such as TZ=UTC for one
  // call without changing the fixture.
  zov::RunResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    auto e = GitEnv(*this);
    e.insert(e.end(), env.begin(), env.end());
    return Zov(*this, std::move(args), e);
  }
  // A non-zero exit is a non-fatal failure that prints both streams, and stdout is still returned,
  // so the rest of the test keeps running on whatever was printed.
  std::string Ok(std::vector<std::string> args, std::vector<std::string> env = {}) {
    auto r = Run(args, env);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.out;
  }
  // Opens .git/zov/db.sqlite afresh for each call; tests use it to plant rows zov would not write
  // at that moment, such as the back-dated snap.working ref below.
  void Sql(const std::string& sql) {
    auto db = zov::core::sqlite::Database::Open(path() + "/.git/zov/db.sqlite");
    db.Exec(sql);
  }
  // Returns the first column of the first row as text, or an empty string when the query yields no
  // row.
  std::string Query(const std::string& sql) {
    auto db = zov::core::sqlite::Database::Open(path() + "/.git/zov/db.sqlite");
    auto st = db.Prepare(sql);
    return st.Step() ? st.Text(0) : "";
  }
  // Edits after a capture: one file modified, one added, one deleted.
  void Edit() {
    // Only the constant in the comparison changes, from 1 to 5, which the semantic checks below
    // count as one CONDITION_CHANGED.
    Write("web/b.js", "export function f(x) { if (x > 5) return 2 }\n");
    Write("new.py", "x = 1\ny = 2\n");
    fs::remove(path() + "/conf.yaml");
  }
};

// Wraps s in ANSI yellow and reset, the colouring log gives snapshot ids.
std::string Yellow(const std::string& s) { return "\033[33m" + s + "\033[0m"; }

// With no data directory, status still exits 0 and only points at zov init; diff fails because
// there is no snapshot.
TEST(Status, WithoutDataDirectoryOrSnapshot) {
  Repo r;
  auto none = r.Run({"status"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "Not a Zov repository (run 'zov init' to initialize)\n");

  // An empty .git/zov directory is enough for status to count as initialized, with zero snapshots
  // and changesets.
  fs::create_directories(r.path() + "/.git/zov");
  std::string text = r.Ok({"status"});
  EXPECT_THAT(text, HasSubstr("Zov initialized\n\nWorkspace:  (none) — working on snap.latest\nSnapshots:  0\n"
                              "Changesets: 0\n\n"));
  EXPECT_THAT(text, Not(HasSubstr("Checking for changes in:")));
  // Four files: build/out.o is left out by .gitignore, while .gitignore itself is tracked and
  // listed.
  EXPECT_THAT(text, HasSubstr("Files to be captured (4):\n  + .gitignore\n  + a.go\n  + conf.yaml\n  + web/b.js\n"
                              "\nCreate your first snapshot with:\n  zov capture\n"));

  auto j = nlohmann::json::parse(r.Ok({"status", "--json"}));
  // With no baseline, noBaseline is true, baseline is an empty string and deleted is an empty
  // array rather than absent.
  EXPECT_EQ(j["noBaseline"], true);
  EXPECT_EQ(j["baseline"], "");
  EXPECT_EQ(j["added"].size(), 4u);
  EXPECT_EQ(j["deleted"], nlohmann::json::array());

  auto diff = r.Run({"diff"});
  // diff fails with exit code 1, a hint on stdout and the reason on stderr.
  EXPECT_EQ(diff.exit_code, 1);
  EXPECT_THAT(diff.out, HasSubstr("\nNo snapshots found. Create one first:\n\n"
                                  "  zov capture    # Recommended: capture and analyze in one step\n\n"));
  EXPECT_THAT(diff.err, HasSubstr("no snapshots available"));
}

// Reads `git status --porcelain` into "A/M/D path" lines.
std::set<std::string> GitPorcelain(const TempDir& d) {
  std::set<std::string> out;
  std::istringstream in(Git(d, {"status", "--porcelain", "--untracked-files=all"}));
  for (std::string line; std::getline(in, line);) {
    std::string code = line.substr(0, 2), path = line.substr(3);
    if (code == "??") out.insert("A " + path);
    else if (code.find('D') != std::string::npos) out.insert("D " + path);
    else if (code.find('M') != std::string::npos) out.insert("M " + path);
    else ADD_FAILURE() << "unexpected porcelain line: " << line;
  }
  return out;
}

// After one capture and the Edit changes, every form of status reports the same four changes, and
// --name-only agrees with git's own status as a set.
TEST(Status, FormsAfterEditsAndAgreementWithGit) {
  Repo r;
  r.Ok({"capture"});
  EXPECT_THAT(r.Ok({"status"}), HasSubstr("No changes since snap.latest ("));
  r.Edit();
  // The new ignored file must stay out of the report, and the file in a new nested directory must
  // be listed by its full path.
  r.Write("build/more.o", "still ignored\n");
  r.Write("docs/deep/notes.md", "# notes\n");

  std::string text = r.Ok({"status"});
  EXPECT_THAT(text, HasSubstr("Snapshots:  1\n"));
  EXPECT_THAT(text, HasSubstr("Checking for changes in: .\n\n"));
  // The baseline is shown as 12 lowercase hex digits, and sections come in the order added,
  // modified, deleted, each sorted by path.
  EXPECT_THAT(text, MatchesRegex("(.|\n)*Changes since snap\\.latest \\([0-9a-f]{12}\\):\n\n"
                                 "  Added \\(2\\):\n    \\+ docs/deep/notes.md\n    \\+ new.py\n"
                                 "  Modified \\(1\\):\n    ~ web/b.js\n  Deleted \\(1\\):\n    - conf.yaml\n"
                                 "\nTo see semantic differences:\n  zov diff\n\nTo capture these changes:\n  zov capture\n"));

  std::string names = r.Ok({"status", "--name-only"});
  // One letter per change, as porcelain uses, in the same section order as the text form.
  EXPECT_EQ(names, "A docs/deep/notes.md\nA new.py\nM web/b.js\nD conf.yaml\n");
  std::istringstream in(names);
  std::set<std::string> ours;
  for (std::string line; std::getline(in, line);) ours.insert(line);
  // Compared as sets, because git orders its lines differently.
  EXPECT_EQ(ours, GitPorcelain(r));

  auto j = nlohmann::json::parse(r.Ok({"status", "--json", "--name-only"}));
  EXPECT_EQ(j["baselineRef"], "snap.latest");
  // JSON carries the full 64-character id, where the text form shows its first 12.
  EXPECT_EQ(j["baseline"].get<std::string>().size(), 64u);
  // With a baseline, noBaseline is left out rather than set to false.
  EXPECT_FALSE(j.contains("noBaseline"));
  EXPECT_EQ(j["modified"], nlohmann::json::array({"web/b.js"}));
  // 4 = 2 added + 1 modified + 1 deleted.
  EXPECT_EQ(j["summary"]["totalChanges"], 4);

  std::string semantic = r.Ok({"status", "--semantic"});
  EXPECT_THAT(semantic, HasSubstr("\nSemantic analysis: "));
  // Semantic analysis reports one file here, and the only category counted is the condition change
  // in web/b.js.
  EXPECT_THAT(semantic, HasSubstr(" in 1 file(s)\n"));
  EXPECT_THAT(semantic, HasSubstr("\n  CONDITION_CHANGED: 1\n"));
  auto sj = nlohmann::json::parse(r.Ok({"status", "--json", "--semantic"}));
  EXPECT_EQ(sj["semantic"]["categoryCounts"]["CONDITION_CHANGED"], 1);

  // With a single snapshot, @snap:last names the same snapshot as snap.latest, so the output is
  // identical.
  auto against = r.Ok({"status", "--against", "@snap:last", "--name-only"});
  EXPECT_EQ(against, names);
  // A selector that does not resolve fails with exit 1 and an error quoting it.
  auto bad = r.Run({"status", "--against", "nope"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, HasSubstr("resolving baseline 'nope': "));
}

TEST(Status, PushFailureWarningComesFirst) {
  Repo r;
  r.Ok({"capture"});
  // The record has both failure times and an error of two lines.
  r.Write(".git/zov/push-failed.json",
          "{\n  \"first_failed_at\": \"2026-03-01T09:05:00.5Z\",\n  \"last_failed_at\": \"2026-03-02T10:00:00+01:00\",\n"
          "  \"last_error\": \"cannot connect to https://x: refused\\nsecond line\"\n}\n");
  // TZ=UTC makes the local time printed for first_failed_at fixed: it is shown to the minute, and
  // only the first line of last_error is printed.
  std::string out = r.Ok({"status", "--json"}, {"TZ=UTC"});
  // The warning comes before the JSON body, so a reader of --json output has to skip to the first
  // '{', as the parse below does.
  EXPECT_THAT(out, StartsWith("⚠ pushes to the remote are FAILING (since 2026-03-01 09:05)\n"
                              "  last error: cannot connect to https://x: refused\n"
                              "  run zov push to see and retry; the graph on the server is stale until this succeeds\n\n{"));
  auto j = nlohmann::json::parse(out.substr(out.find('{')));
  EXPECT_EQ(j["summary"]["totalChanges"], 0);
  // The same warning also comes first for --name-only.
  EXPECT_THAT(r.Ok({"status", "--name-only"}), StartsWith("⚠ pushes"));

  // No last failure time: no warning.
  r.Write(".git/zov/push-failed.json", "{\"first_failed_at\": \"2026-03-01T09:05:00Z\", \"last_error\": \"x\"}");
  // Without last_failed_at, no warning is printed even though a first failure time and an error
  // are present.
  EXPECT_THAT(r.Ok({"status", "--json"}), StartsWith("{"));
}

TEST(Diff, FormsAgainstTheWorkingTree) {
  Repo r;
  r.Ok({"capture"});
  EXPECT_EQ(r.Ok({"diff"}), "No differences.\n");
  // Even with no changes, the JSON summary carries all six counters set to 0.
  EXPECT_EQ(r.Ok({"diff", "--json"}),
            "{\"files\":[],\"summary\":{\"filesAdded\":0,\"filesModified\":0,\"filesRemoved\":0,\"unitsAdded\":0,"
            "\"unitsModified\":0,\"unitsRemoved\":0}}\n");
  r.Edit();
  // The explicit length of 7 keeps every byte after the embedded zero bytes, which a constructor
  // reading up to the first zero would drop.
  std::string bin("\x89PNG\0\0\x01", 7);
  r.Write("img.bin", bin);
  // SQLite hex() gives uppercase digits; diff prints the first 12 in lowercase, so the label is
  // built the same way.
  const std::string id = r.Query("SELECT hex(target_id) FROM refs WHERE name = 'snap.latest'");
  std::string label = id.substr(0, 12);
  for (auto& c : label) c = static_cast<char>(std::tolower(c));
  const std::string title = "Diff: " + label + " → working directory\n\n";

  // Added files come first, sorted, then modified, then removed.
  EXPECT_EQ(r.Ok({"diff", "--name-only"}), title + "A img.bin\nA new.py\nM web/b.js\nD conf.yaml\n");

  std::string semantic = r.Ok({"diff"});
  EXPECT_THAT(semantic, StartsWith(title + "+ img.bin\n+ new.py\n"));
  EXPECT_THAT(semantic, HasSubstr("~ web/b.js\n"));
  EXPECT_THAT(semantic, HasSubstr("- conf.yaml\n"));
  EXPECT_THAT(semantic, HasSubstr("Summary: 4 files (2 added, 1 modified, 1 removed)\n"));
  // --semantic alongside --name-only gives the semantic form.
  EXPECT_EQ(r.Ok({"diff", "--name-only", "--semantic"}), semantic);

  auto j = nlohmann::json::parse(r.Ok({"diff", "--json", "--stat"}));
  // base is the 12-character label, and the working tree is named by the literal string "working
  // directory".
  EXPECT_EQ(j["base"], label);
  EXPECT_EQ(j["head"], "working directory");
  EXPECT_EQ(j["files"].size(), 4u);
  // Index 3 is conf.yaml, the last in added, modified, removed order; JSON calls the action
  // "removed".
  EXPECT_EQ(j["files"][3]["action"], "removed");
  EXPECT_EQ(j["summary"]["filesAdded"], 2);

  // new.py's hunk reads +1,3 because "x = 1\ny = 2\n" splits into two lines and an empty third,
  // printed as a bare "+". Only the modified file's hunk header is cyan, and the binary file gets
  // a one-line notice instead of content.
  std::string patch = r.Ok({"diff", "-p"});
  EXPECT_EQ(patch, title +
                       "\033[1mdiff --zov a/img.bin b/img.bin\033[0m\n--- /dev/null\n+++ b/img.bin\n"
                       "Binary files a/img.bin and b/img.bin differ\n\n"
                       "\033[1mdiff --zov a/new.py b/new.py\033[0m\n--- /dev/null\n+++ b/new.py\n@@ -0,0 +1,3 @@\n"
                       "\033[32m+x = 1\033[0m\n\033[32m+y = 2\033[0m\n\033[32m+\033[0m\n\n"
                       "\033[1mdiff --zov a/web/b.js b/web/b.js\033[0m\n--- a/web/b.js\n+++ b/web/b.js\n"
                       "\033[36m@@ -1,1 +1,1 @@\033[0m\n"
                       "\033[31m-export function f(x) { if (x > 1) return 2 }\033[0m\n"
                       "\033[32m+export function f(x) { if (x > 5) return 2 }\033[0m\n\n"
                       "\033[1mdiff --zov a/conf.yaml b/conf.yaml\033[0m\n--- a/conf.yaml\n+++ /dev/null\n"
                       "@@ -1,3 +0,0 @@\n\033[31m-name: one\033[0m\n\033[31m-port: 80\033[0m\n\033[31m-\033[0m\n\n");
  // Adding --stat to --patch changes nothing: the patch form wins.
  EXPECT_EQ(r.Ok({"diff", "--patch", "--stat"}), patch);

  // Names are padded to the longest, conf.yaml at 9 characters. Insertions 3 = 2 from new.py + 1
  // from web/b.js, deletions 3 = 2 from conf.yaml + 1 from web/b.js, and the binary file has an
  // empty bar and counts none.
  EXPECT_EQ(r.Ok({"diff", "--stat"}), title +
                                          " img.bin   | \n"
                                          " new.py    | ++\n"
                                          " web/b.js  | +-\n"
                                          " conf.yaml | --\n"
                                          " 4 files changed, 3 insertions(+), 3 deletions(-)\n");
}

TEST(Diff, SnapshotRangesAndStaleBaseline) {
  Repo r;
  r.Ok({"capture"});
  r.Edit();
  r.Ok({"capture"});
  // prev is the first capture and last the capture taken after Edit, so the diff lists exactly
  // Edit's three changes.
  std::string two = r.Ok({"diff", "@snap:prev", "@snap:last", "--name-only"});
  EXPECT_THAT(two, MatchesRegex("Diff: [0-9a-f]{12} → [0-9a-f]{12}\n\nA new.py\nM web/b.js\nD conf.yaml\n"));
  // The a..b form is equivalent to passing the two selectors separately.
  EXPECT_EQ(r.Ok({"diff", "@snap:prev..@snap:last", "--name-only"}), two);
  // substr(6, 12) skips "Diff: " and takes the base label. With one selector the head is the
  // working tree, which still matches the last capture, so the changes are the same.
  EXPECT_EQ(r.Ok({"diff", "@snap:prev", "--name-only"}),
            "Diff: " + two.substr(6, 12) + " → working directory\n\nA new.py\nM web/b.js\nD conf.yaml\n");
  // A range with an empty head is not accepted as open: the whole string is taken as the base
  // selector and fails.
  auto whole = r.Run({"diff", "@snap:prev.."});
  EXPECT_EQ(whole.exit_code, 1);
  EXPECT_THAT(whole.err, HasSubstr("resolving base snapshot: unknown selector: prev.. "));
  auto bad_head = r.Run({"diff", "@snap:last", "nope"});
  EXPECT_THAT(bad_head.err, HasSubstr("resolving head snapshot: "));

  // snap.working moved 11 minutes ago.
  r.Sql("INSERT INTO refs (name, target_id, target_kind, created_at, updated_at) SELECT 'snap.working', target_id, "
        "'Snapshot', 0, CAST(strftime('%s','now') AS INTEGER) * 1000 - 660000 FROM refs WHERE name = 'snap.latest'");
  // The stale baseline only warns: the exit code is 0, the warning goes to stderr and the diff
  // still prints.
  auto warned = r.Run({"diff", "--name-only"});
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_EQ(warned.err,
            "Warning: Last capture was 11 minutes ago.\n  Your working directory may have changed since then.\n"
            "  Run 'zov capture' for an accurate diff, or use --force to continue.\n\n");
  EXPECT_EQ(warned.out, "No differences.\n");
  // --force silences the warning, and a diff between two named snapshots never shows it.
  EXPECT_EQ(r.Run({"diff", "--force"}).err, "");
  EXPECT_EQ(r.Run({"diff", "@snap:prev", "@snap:last"}).err, "");
}

// A file rewritten with its size and modification time kept is vouched for
// by the digest cache in diff as in status.
TEST(Diff, UsesTheDigestCacheLikeStatus) {
  Repo r;
  r.Ok({"capture"});
  // Access and modification times of 1000 seconds after the epoch.
  struct utimbuf old_time{1000, 1000};
  ASSERT_EQ(::utime((r.path() + "/a.go").c_str(), &old_time), 0);
  // The time now differs from the capture's but the content does not, so nothing is reported; the
  // rewrite below then relies on this run having seen the file at time 1000.
  EXPECT_EQ(r.Ok({"status", "--name-only"}), "");
  // "package b" is as long as "package a", so the size stays the same while the content changes.
  r.Write("a.go", "package b\n\nfunc F() int { return 1 }\n");
  ASSERT_EQ(::utime((r.path() + "/a.go").c_str(), &old_time), 0);
  EXPECT_EQ(r.Ok({"status", "--name-only"}), "");
  // diff trusts the same cached digest and reports no change.
  EXPECT_EQ(r.Ok({"diff", "--name-only"}), "No differences.\n");
}

TEST(Log, EntriesFiltersAndForms) {
  Repo r;
  // log fails while there is no data directory.
  EXPECT_EQ(r.Run({"log"}).exit_code, 1);  // no data directory
  r.Ok({"capture"});
  r.Edit();
  Commit(r, "second: auth fix");
  r.Ok({"capture"});
  r.Write("a.go", "package a\n\nfunc F() int { return 3 }\n");
  Commit(r, "third");
  r.Ok({"capture", "-m", "auth by hand"});
  // This capture's tree is unchanged, and the entry count below stays 3.
  r.Ok({"capture", "-m", "auth by hand"});  // same tree: a second ref on the same snapshot

  auto j = nlohmann::json::parse(r.Ok({"log", "--json"}));
  // Entries are newest first.
  ASSERT_EQ(j.size(), 3u) << j.dump();
  // zov_message comes from capture -m and git_message from the commit.
  EXPECT_EQ(j[0]["zov_message"], "auth by hand");
  EXPECT_EQ(j[0]["git_message"], "third");
  EXPECT_EQ(j[1]["git_message"], "second: auth fix");
  EXPECT_EQ(j[2]["git_message"], "first");
  EXPECT_EQ(j[2]["git_branch"], "main");
  EXPECT_EQ(j[2]["git_author"], "t <t@example.com>");
  // Each entry is dated by the capture that made it, not by the later ref.
  for (const auto& e : j) {
    // Takes the latest time snap.latest was recorded as moving to this entry's snapshot; hex() is
    // uppercase, so snap_id is upper-cased to match.
    std::string moved = r.Query("SELECT MAX(moved_at) FROM ref_log WHERE name = 'snap.latest' AND hex(new_target) = upper('" +
                                e["snap_id"].get<std::string>() + "')");
    EXPECT_EQ(std::to_string(e["updated_at_ms"].get<int64_t>()), moved);
  }
  EXPECT_GT(j[0]["updated_at_ms"].get<int64_t>(), j[1]["updated_at_ms"].get<int64_t>());

  // --grep searches git.message only.
  auto grep = nlohmann::json::parse(r.Ok({"log", "--json", "--grep", "AUTH"}));
  ASSERT_EQ(grep.size(), 1u);
  EXPECT_EQ(grep[0]["git_message"], "second: auth fix");
  // An empty result prints [] in JSON and a message in text form.
  EXPECT_EQ(r.Ok({"log", "--json", "--grep", "by hand"}), "[]\n");
  EXPECT_EQ(r.Ok({"log", "--grep", "by hand"}), "No snapshots found.\n");
  // The author filter also matches a substring regardless of case.
  EXPECT_EQ(nlohmann::json::parse(r.Ok({"log", "--json", "--author", "T@EXAMPLE"})).size(), 3u);

  // Three dates: one covering every capture, one before all of them, and a phrase that sets no
  // bound; -n 0 likewise sets no limit.
  EXPECT_EQ(nlohmann::json::parse(r.Ok({"log", "--since", "2 weeks ago", "--json"})).size(), 3u);
  EXPECT_EQ(r.Ok({"log", "--until", "2020-01-01", "--json"}), "[]\n");
  EXPECT_EQ(nlohmann::json::parse(r.Ok({"log", "--since", "next week", "--json"})).size(), 3u);  // no bound
  EXPECT_EQ(nlohmann::json::parse(r.Ok({"log", "-n", "0", "--json"})).size(), 3u);

  // A line shows the yellow 12-character id, the git sha in parentheses and the zov message;
  // without one, the git message is shown dimmed and marked "(git)".
  std::string oneline = r.Ok({"log", "--oneline", "-n", "2"});
  std::string id0 = j[0]["snap_id"].get<std::string>().substr(0, 12);
  std::string id1 = j[1]["snap_id"].get<std::string>().substr(0, 12);
  std::string sha1 = j[1]["git_sha"];
  EXPECT_EQ(oneline, Yellow(id0) + " (" + j[0]["git_sha"].get<std::string>() + ") auth by hand\n" + Yellow(id1) + " (" +
                         sha1 + ") \033[2msecond: auth fix (git)\033[0m\n");
  // -n 3 adds the third entry, so the output grows.
  EXPECT_EQ(r.Ok({"log", "--oneline", "-n", "3"}).size() > oneline.size(), true);

  // TZ=UTC fixes the printed Date.
  std::string full = r.Ok({"log", "-n", "2"}, {"TZ=UTC"});
  EXPECT_THAT(full, StartsWith(Yellow("snap " + id0) + " (git " + j[0]["git_sha"].get<std::string>() + ", main)\n"));
  // The Files line may add a count of modified files in parentheses.
  EXPECT_THAT(full, MatchesRegex("(.|\n)*\nDate:    20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                                 "Files:   4 files( \\([0-9]+ modified\\))?\n(.|\n)*"));
  // Messages are indented four spaces, with a blank line before the next entry.
  EXPECT_THAT(full, HasSubstr("\n\n    auth by hand\n\n" + Yellow("snap " + id1)));
  EXPECT_THAT(full, HasSubstr("\n\n    \033[2msecond: auth fix (git)\033[0m\n"));
}

}  // namespace
