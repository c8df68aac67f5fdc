/*
 * Tests the ledger's grammar, its rendering and prompt block, and the file operations run against
 * a temporary work tree. LedgerTest gives each test a fresh directory w_, helpers that read and
 * write its TASKS.md, and ErrorOf, which turns a thrown zov::Error into its message. The Parse,
 * Render and FormatForPrompt tests need no disk. Expectations compare text byte for byte and also
 * check file modes. They check that no temporary or lock file is left behind and that concurrent
 * adders lose no task.
 */
#include "engine/tasksmd/tasksmd.h"

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::tasksmd {
namespace {

namespace fs = std::filesystem;

class LedgerTest : public ::testing::Test {
 protected:
  std::string Ledger() { return ReadFile(w_ + "/TASKS.md"); }
  void WriteLedger(const std::string& text) { WriteFileAtomic(w_ + "/TASKS.md", text); }
  // Returns "<no error>" when nothing is thrown, so a missing throw shows up as a failed string
  // comparison. Exceptions of other types propagate and fail the test.
  std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "<no error>";
  }
  // tmp_ is declared before dir_ and w_ because members initialise in declaration order and both
  // read tmp_.path().
  testutil::TempDir tmp_{"zov-tasksmd"};
  fs::path dir_ = tmp_.path();
  std::string w_ = dir_.string();
};

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The subject is trimmed, and a new ledger holds the three fixed headings (Backlog is left out
// while empty) with mode 0644.
TEST_F(LedgerTest, AddPendingCreatesLedger) {
  EXPECT_EQ(AddPending(w_, "  Fix parser  "), 1);
  EXPECT_EQ(Ledger(), "# Tasks\n\n## In progress\n\n## Pending\n- [ ] Fix parser\n\n## Done\n");
  EXPECT_EQ(ModeOf(w_ + "/TASKS.md"), 0644u);
  EXPECT_EQ(AddPending(w_, "Second"), 2);
  // Only the ledger remains: no temporary or lock file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // A blank subject throws without writing, as the following Load still counting two shows.
  EXPECT_EQ(ErrorOf([&] { AddPending(w_, "   "); }), "tasksmd: empty task subject");
  EXPECT_EQ(Load(w_).Pending.size(), 2u);
  EXPECT_EQ(ErrorOf([&] { AddPending("", "x"); }), "tasksmd: no work directory given");
}

TEST_F(LedgerTest, HeadingDecidesWhetherFileIsLedger) {
  // The heading is found after blank lines, with surrounding spaces and in another letter case.
  WriteLedger("\n\n   # TASKS  \n## Pending\n- [ ] a\n");
  Tasks t = Load(w_);
  EXPECT_EQ(t.Path, w_ + "/TASKS.md");
  ASSERT_EQ(t.Pending.size(), 1u);

  const std::string notes = "# Notes\n## Pending\n- [ ] mine\n";
  WriteLedger(notes);
  ::testing::internal::CaptureStderr();
  // Load runs twice on the same path, yet exactly one warning line is expected.
  t = Load(w_);
  Load(w_);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "zov: TASKS.md at " + w_ + "/TASKS.md ignored: missing top-level '# Tasks' heading\n");
  EXPECT_TRUE(t.Path.empty());
  EXPECT_TRUE(t.Pending.empty());

  // The user's own TASKS.md is not replaced by a new ledger.
  ::testing::internal::CaptureStderr();
  std::string msg = ErrorOf([&] { AddPending(w_, "new"); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(msg, "tasksmd: refusing to replace " + w_ + "/TASKS.md: missing top-level '# Tasks' heading");
  EXPECT_EQ(Ledger(), notes);

  // An empty file is no ledger either.
  fs::create_directories(dir_ / "empty");
  WriteFileAtomic(w_ + "/empty/TASKS.md", "");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Load(w_ + "/empty").Path.empty());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ignored"), std::string::npos);
}

TEST_F(LedgerTest, FallbackFileInDotZov) {
  fs::create_directories(dir_ / ".zov");
  // With no TASKS.md, the fallback is used; its lower-case heading counts. Writing it with 0600
  // lets the test see that saving keeps an existing mode.
  WriteFileAtomic(w_ + "/.zov/tasks.md", "# tasks\n## Pending\n- [ ] from fallback\n", 0600);
  auto [task, started] = StartNext(w_);
  EXPECT_TRUE(started);
  EXPECT_EQ(task.Subject, "from fallback");
  EXPECT_FALSE(fs::exists(dir_ / "TASKS.md"));
  EXPECT_EQ(Load(w_).InProgress.size(), 1u);
  EXPECT_EQ(ModeOf(w_ + "/.zov/tasks.md"), 0600u);  // the existing mode is kept
}

TEST(ParseTest, DoneDatesAndCheckMarks) {
  // "[X]" counts as checked, but "(May 1)" lacks the date shape. A checked item under Pending
  // keeps its date in the subject because the split happens only under Done.
  Tasks t = Parse(
      "# Tasks\n## Done\n- [x] Ship it (2024-05-01)\n- [X] Ship it (May 1)\n- [ ] Open in done (2024-05-01)\n"
      "- [x] Nines (9999-99-99)\n- [x] Close(2024-05-01)\n## Pending\n- [x] Ship it (2024-05-01)\n");
  ASSERT_EQ(t.Done.size(), 5u);
  EXPECT_EQ(t.Done[0].Subject, "Ship it");
  EXPECT_EQ(t.Done[0].DoneDate, "2024-05-01");
  EXPECT_EQ(t.Done[1].Subject, "Ship it (May 1)");
  EXPECT_EQ(t.Done[1].DoneDate, "");
  EXPECT_EQ(t.Done[2].Subject, "Open in done (2024-05-01)");  // unchecked: no date split
  EXPECT_EQ(t.Done[3].DoneDate, "9999-99-99");
  EXPECT_EQ(t.Done[4].Subject, "Close(2024-05-01)");
  ASSERT_EQ(t.Pending.size(), 1u);
  EXPECT_EQ(t.Pending[0].Subject, "Ship it (2024-05-01)");
}

TEST(ParseTest, StructureRules) {
  // Walks the grammar's edge cases. The item above any heading and the empty-subject item are
  // dropped. The second Files line wins. "KIND=" is ignored. "## Blocked" closes an item without
  // changing the section. Unindented text leaves the next indented line orphaned. "### Pending" is
  // no heading, so "still done" stays in Done.
  Tasks t = Parse(
      "- [ ] above any heading\n"
      "  body of it\n"
      "# Tasks\n"
      "## Pending:\n"                       // not a heading
      "## In Progress\n"
      "- [ ]\n"
      "  dropped body\n"
      "- [ ] first\n"
      "  line one\n"
      "\n"
      "    line two indented\n"
      "  Files: a.go, , b.go\n"
      "  FILES: c.go\n"
      "  Acceptance:   tests pass  \n"
      "  Provenance: created=2024-01-01T00:00:00Z origin=drive kind=llm-autosliced stray\n"
      "  provenance: KIND=\n"
      "  - [ ] indented item\n"
      "## Blocked\n"
      "- [ ] after blocked\n"
      "text without indent ends the item\n"
      "  not a body line now\n"
      "  ## DONE  \n"
      "- [x] done one\n"
      "### Pending\n"
      "- [ ] still done\n");
  // The three in-progress items are "first", "indented item" and "after blocked".
  ASSERT_EQ(t.InProgress.size(), 3u);
  const Task& first = t.InProgress[0];
  EXPECT_EQ(first.Subject, "first");
  EXPECT_EQ(first.Body, "line one\nline two indented");
  EXPECT_EQ(first.Files, std::vector<std::string>{"c.go"});
  EXPECT_EQ(first.Acceptance, "tests pass");
  EXPECT_EQ(first.CreatedAt, "2024-01-01T00:00:00Z");
  EXPECT_EQ(first.Origin, "drive");
  EXPECT_EQ(first.Kind, "llm-autosliced");
  EXPECT_EQ(t.InProgress[1].Subject, "indented item");
  EXPECT_EQ(t.InProgress[2].Subject, "after blocked");  // ## Blocked keeps the section
  EXPECT_EQ(t.InProgress[2].Body, "");
  ASSERT_EQ(t.Done.size(), 2u);
  EXPECT_EQ(t.Done[1].Subject, "still done");
  EXPECT_TRUE(t.Pending.empty());
}

TEST(RenderTest, RoundTripWithBacklog) {
  Tasks t;
  // Designated initialisers must follow Task's member order, which is why Kind comes after
  // CreatedAt and, below, Origin after DoneDate.
  t.InProgress.push_back({.Subject = "Wire it", .Body = "first\n\nsecond\n", .Files = {"a.cpp", "b.cpp"},
                          .Acceptance = "ctest passes", .CreatedAt = "2024-01-01T00:00:00Z", .Kind = "interactive"});
  t.Pending.push_back({.Subject = "Next"});
  t.Backlog.push_back({.Subject = "Someday", .Origin = "user"});
  t.Done.push_back({.Subject = "Old", .DoneDate = "2024-02-03", .Origin = "dropped on done"});
  // The render is checked byte for byte and then parsed back. Body loses its empty and trailing
  // lines on the way, so it is restored before the whole-task comparison.
  const std::string text = Render(t);
  EXPECT_EQ(text,
            "# Tasks\n\n## In progress\n- [ ] Wire it\n"
            "  Provenance: created=2024-01-01T00:00:00Z kind=interactive\n"
            "  Files: a.cpp, b.cpp\n  Acceptance: ctest passes\n  first\n  \n  second\n"
            "\n## Pending\n- [ ] Next\n"
            "\n## Backlog\n(parked — move an item back under ## Pending by hand to make it eligible again)\n"
            "- [ ] Someday\n  Provenance: origin=user\n"
            "\n## Done\n- [x] Old (2024-02-03)\n");
  Tasks back = Parse(text);
  EXPECT_EQ(back.InProgress[0].Body, "first\nsecond");  // empty body lines disappear
  back.InProgress[0].Body = t.InProgress[0].Body;
  EXPECT_EQ(back.InProgress, t.InProgress);
  EXPECT_EQ(back.Pending, t.Pending);
  EXPECT_EQ(back.Backlog, t.Backlog);
  ASSERT_EQ(back.Done.size(), 1u);
  EXPECT_EQ(back.Done[0].DoneDate, "2024-02-03");
  EXPECT_EQ(back.Done[0].Origin, "");  // done tasks carry no provenance
}

TEST(FormatForPromptTest, Block) {
  // Done and Backlog items alone give an empty block.
  Tasks quiet;
  quiet.Done.push_back({.Subject = "d"});
  quiet.Backlog.push_back({.Subject = "b"});
  EXPECT_EQ(quiet.FormatForPrompt(), "");

  Tasks t;
  // Kind is set only to show that provenance stays out of the prompt.
  t.InProgress.push_back({.Subject = "Wire it", .Files = {"a.cpp"}, .Acceptance = "ok", .Kind = "hidden"});
  t.Pending.push_back({.Subject = "Next", .Body = "detail\n"});
  t.Pending.push_back({.Subject = "Then"});
  std::string got = t.FormatForPrompt();
  // The fixed paragraph is one line of 624 bytes.
  const std::string preamble = got.substr(0, got.find('\n'));
  EXPECT_EQ(preamble.size(), 624u);
  EXPECT_EQ(preamble.rfind("Workspace task ledger (TASKS.md). ", 0), 0u);
  EXPECT_NE(preamble.find("TEXT — no status notes"), std::string::npos);
  EXPECT_TRUE(preamble.ends_with(" say why in your reply to the user."));
  // After the 624-byte preamble comes the in-progress bullet with two-space details, then the
  // numbered pending items with three-space details. The "\n" ending "detail\n" does not appear.
  EXPECT_EQ(got.substr(624),
            "\n\n## In progress\n- Wire it\n  Files: a.cpp\n  Acceptance: ok\n"
            "\n\n## Pending\n1. Next\n   detail\n2. Then");
  EXPECT_NE(got.back(), '\n');
}

TEST_F(LedgerTest, StartCompleteBlock) {
  // Task one carries an upper-case "BLOCKED:" line. BlockCurrent later removes it, which shows the
  // Blocked match ignores case.
  WriteLedger("# Tasks\n## Pending\n- [ ] one\n  BLOCKED: old\n  keep me\n- [ ] two\n");
  auto [started, ok] = StartNext(w_);
  EXPECT_TRUE(ok);
  EXPECT_EQ(started.Subject, "one");

  // A task in progress: nothing changes, nothing is saved.
  const std::string before = Ledger();
  // Keeping the modification time shows the second StartNext did not rewrite the file.
  auto mtime = fs::last_write_time(dir_ / "TASKS.md");
  auto [current, again] = StartNext(w_);
  EXPECT_FALSE(again);
  EXPECT_EQ(current.Subject, "one");
  EXPECT_EQ(Ledger(), before);
  EXPECT_EQ(fs::last_write_time(dir_ / "TASKS.md"), mtime);

  // The first BlockCurrent stores the trimmed reason, and the second replaces it. Only "keep me"
  // and the latest Blocked line remain.
  BlockCurrent(w_, " waiting on API ");
  auto [blocked, bok] = BlockCurrent(w_, "needs review");
  EXPECT_TRUE(bok);
  EXPECT_EQ(blocked.Body, "keep me\nBlocked: needs review");
  EXPECT_NE(Ledger().find("- [ ] one\n  keep me\n  Blocked: needs review\n"), std::string::npos) << Ledger();

  // A done date not shaped like YYYY-MM-DD is still written as "(yesterday)", but on reload it
  // stays part of the subject and DoneDate is empty.
  auto [done, dok] = CompleteCurrent(w_, "yesterday");
  EXPECT_TRUE(dok);
  EXPECT_EQ(done.DoneDate, "yesterday");
  EXPECT_NE(Ledger().find("## Done\n- [x] one (yesterday)\n"), std::string::npos);
  Tasks t = Load(w_);
  ASSERT_EQ(t.Done.size(), 1u);
  EXPECT_EQ(t.Done[0].Subject, "one (yesterday)");
  EXPECT_EQ(t.Done[0].DoneDate, "");

  // With nothing in progress, CompleteCurrent and BlockCurrent return an empty task and false.
  auto [none, nok] = CompleteCurrent(w_, "2024-01-01");
  EXPECT_FALSE(nok);
  EXPECT_EQ(none, Task{});
  EXPECT_FALSE(BlockCurrent(w_, "x").second);
  // Task two is started and completed, so nothing is pending or in progress and StartNext yields
  // {{}, false}.
  StartNext(w_);
  CompleteCurrent(w_, "2024-01-02");
  EXPECT_EQ(StartNext(w_), std::make_pair(Task{}, false));
}

// Each Save failure, whether an empty Path, a missing directory (which is not created) or a
// directory at the target path, leaves the old entries as they were and no temporary file.
TEST_F(LedgerTest, SaveFailuresKeepOldFile) {
  Tasks t;
  EXPECT_EQ(ErrorOf([&] { t.Save(); }), "tasksmd: Save called on Tasks with empty Path");
  t.Path = w_ + "/missing/TASKS.md";
  EXPECT_EQ(ErrorOf([&] { t.Save(); }).rfind("tasksmd: create temp: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  WriteLedger("# Tasks\n## Pending\n- [ ] keep\n");
  fs::create_directories(dir_ / "TASKS.md.d");
  t.Path = w_ + "/TASKS.md.d";  // a directory cannot be replaced by a file
  EXPECT_EQ(ErrorOf([&] { t.Save(); }).rfind("tasksmd: rename: ", 0), 0u);
  // The two entries are TASKS.md and the TASKS.md.d directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // no temporary left
}

// Six threads each add five tasks. The count of 30 holds only if each read-change-write is
// serialised by the lock.
TEST_F(LedgerTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([this, i] {
      for (int j = 0; j < 5; ++j) AddPending(w_, "task " + std::to_string(i) + "." + std::to_string(j));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Load(w_).Pending.size(), 30u);
}

}  // namespace
}  // namespace zov::engine::tasksmd
