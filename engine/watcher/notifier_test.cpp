/*
 * Exercises the inotify notifier against a real temporary directory. The tests cover how file
 * operations map to Op bits, how watches do not reach into subdirectories, how a moved directory
 * behaves, and how Close and Add failures work. Each test reads events through Drain, which
 * gathers batches until a short Wait brings none. Events of one path are merged by OR-ing their
 * kinds, so a test does not depend on how the events were split across batches.
 */
#include "engine/watcher/notifier.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/testutil/tempdir.h"

namespace zov::engine::watcher {
namespace {

using namespace std::chrono_literals;

// Events of path until the deadline passes with none.
std::vector<ChangeEvent> Drain(Notifier& n) {
  // Each Wait has a 200 ms deadline. The first batch without events ends the loop, and no batch
  // may carry errors.
  std::vector<ChangeEvent> out;
  while (true) {
    NotifierBatch b = n.Wait(std::chrono::steady_clock::now() + 200ms);
    EXPECT_TRUE(b.Errors.empty());
    if (b.Events.empty()) return out;
    out.insert(out.end(), b.Events.begin(), b.Events.end());
  }
}

// ORs the kinds of every event for path; for example, a create followed by a write gives OpCreate
// | OpWrite = 3.
uint32_t KindsOf(const std::vector<ChangeEvent>& events, const std::string& path) {
  uint32_t kinds = 0;
  for (const auto& e : events) {
    if (e.Path == path) kinds |= e.Kinds;
  }
  return kinds;
}

TEST(InotifyNotifier, MapsFileOperationsToKinds) {
  testutil::TempDir tmp;
  std::string dir = tmp.Path();
  tmp.Write("old.txt", "x");
  tmp.Write("moved.txt", "x");
  auto n = NewInotifyNotifier();
  n->Add(dir);
  // The cases run in order on shared files: old.txt is written, then chmodded, then removed, and
  // the move-in case reads the rename of the case before it.
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string path;
    uint32_t want;
  } cases[] = {
      {"create and write", [&] { tmp.Write("new.txt", "data"); }, dir + "/new.txt", OpCreate | OpWrite},
      {"write", [&] { std::ofstream(dir + "/old.txt", std::ios::app) << "more"; }, dir + "/old.txt", OpWrite},
      {"chmod", [&] { chmod((dir + "/old.txt").c_str(), 0600); }, dir + "/old.txt", OpChmod},
      {"remove", [&] { std::filesystem::remove(dir + "/old.txt"); }, dir + "/old.txt", OpRemove},
      {"move away", [&] { std::filesystem::rename(dir + "/moved.txt", dir + "/there.txt"); }, dir + "/moved.txt",
       OpRename},
      {"move in", [] {}, dir + "/there.txt", OpCreate},  // the same rename, seen at its new name
      {"mkdir", [&] { std::filesystem::create_directory(dir + "/sub"); }, dir + "/sub", OpCreate},
  };
  std::vector<ChangeEvent> events;
  for (auto& c : cases) {
    c.act();
    auto got = Drain(*n);
    // An empty drain keeps the previous batch, so the move-in case, which acts on nothing, checks
    // there.txt in the rename's batch.
    if (!got.empty()) events = got;
    EXPECT_EQ(KindsOf(events, c.path), c.want) << c.what;
  }
}

TEST(InotifyNotifier, SubdirectoriesNeedTheirOwnWatch) {
  testutil::TempDir tmp;
  std::string dir = tmp.Path();
  std::filesystem::create_directories(dir + "/a/b");
  auto n = NewInotifyNotifier();
  n->Add(dir);
  tmp.Write("a/b/f.txt", "x");
  // The watch on dir sees only its own entries, so a write two levels down reports nothing.
  EXPECT_TRUE(Drain(*n).empty());
  n->Add(dir + "/a/b");
  tmp.Write("a/b/f.txt", "y");
  // f.txt already exists, so the second write reports only OpWrite, with no OpCreate.
  EXPECT_EQ(KindsOf(Drain(*n), dir + "/a/b/f.txt"), static_cast<uint32_t>(OpWrite));
}

TEST(InotifyNotifier, DirectoryMovedAwayGoesQuietAndCanBeAddedAgain) {
  testutil::TempDir tmp;
  std::string dir = tmp.Path();
  std::filesystem::create_directories(dir + "/d");
  auto n = NewInotifyNotifier();
  n->Add(dir);
  n->Add(dir + "/d");
  std::filesystem::rename(dir + "/d", dir + "/e");
  auto moved = Drain(*n);
  // The rename shows up as OpRename at the old name and OpCreate at the new name.
  EXPECT_EQ(KindsOf(moved, dir + "/d"), static_cast<uint32_t>(OpRename));
  EXPECT_EQ(KindsOf(moved, dir + "/e"), static_cast<uint32_t>(OpCreate));
  tmp.Write("e/f.txt", "x");
  // The watch added for d does not follow the directory to its new name.
  EXPECT_TRUE(Drain(*n).empty()) << "no events under the old name";
  n->Add(dir + "/e");
  tmp.Write("e/f.txt", "y");
  // After a new Add, any kind of event counts.
  EXPECT_NE(KindsOf(Drain(*n), dir + "/e/f.txt"), 0u);
}

TEST(InotifyNotifier, CloseWakesAWaiterAndStaysClosed) {
  auto n = NewInotifyNotifier();
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    n->Close();
  });
  // Close from another thread must end this Wait long before its 60 s deadline.
  NotifierBatch b = n->Wait(std::chrono::steady_clock::now() + 60s);
  closer.join();
  EXPECT_TRUE(b.Closed);
  EXPECT_TRUE(n->Wait(std::chrono::steady_clock::now() + 60s).Closed);
  // A second Close is allowed.
  n->Close();
}

TEST(InotifyNotifier, AddingAMissingDirectoryFails) {
  auto n = NewInotifyNotifier();
  // WatchLimitError derives from Error, so this accepts either kind of failure.
  EXPECT_THROW(n->Add("/nonexistent/zov/dir"), Error);
}

}  // namespace
}  // namespace zov::engine::watcher
