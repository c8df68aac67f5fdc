/*
 * Tests the memory statistics log: the exact line format, real process figures, where the file
 * goes and how it is created, and the background burst and idle threads. The fixture points HOME
 * at a fresh temporary directory, clears ZOV_DATA_DIR and resets the process-wide log location
 * before each test, so no test sees another's setting. Tests that use threads read the file back
 * by polling until enough lines appear.
 */
#include "engine/memstat/memstat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/file.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::memstat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

class MemStat : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ::unsetenv("ZOV_DATA_DIR");
    // The location is process-global, and DataDirAndProgramChooseTheFile sets it to kHomeZov.
    SetLogLocation(LogLocation::kUserDir);
  }

  std::string HomeLog() const { return dir_ + "/home/.zov/memory-stats.log"; }

  static std::vector<std::string> Reasons(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(ReadFileIfExists(path).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
      // "\treason=" is 8 characters long, so start points at the first character of the value,
      // which runs to the next tab.
      auto start = line.find("\treason=") + 8;
      out.push_back(line.substr(start, line.find('\t', start) - start));
    }
    return out;
  }

  // Waits until the log holds at least n lines, or a generous deadline passes.
  static std::vector<std::string> WaitForLines(const std::string& path, size_t n) {
    auto deadline = steady_clock::now() + 20s;
    while (Reasons(path).size() < n && steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return Reasons(path);
  }

  testutil::TempDir tmp_{"zov-memstat"};
  // Set from tmp_, which is declared first and so is already constructed.
  std::string dir_ = tmp_.Path();
};

TEST(MemStatFormat, LineFields) {
  // RSSBytes is 1.5 MiB and HeapInUse is 1 byte short of 3 MiB, so both round down, to 1MB and
  // 2MB. The 500 ms does not appear in the seconds-only time.
  Snapshot s{.Time = sys_days{2024y / May / 1} + 12h + 500ms,
             .RSSBytes = 1572864,
             .HeapAlloc = 1,
             .HeapInUse = 3 * 1048576 - 1,
             .Sys = 1048576,
             .NumGC = 7,
             .NumTasks = 4};
  EXPECT_EQ(FormatLine(s, "tui-boot"),
            "2024-05-01T12:00:00Z\treason=tui-boot\trss=1MB\theap_inuse=2MB\tsys=1MB\tthreads=4\tgc=7");
}

TEST(MemStatFormat, CaptureReadsTheProcess) {
  Snapshot s = Capture();
  // Being above 1 MiB shows that the KiB figure was scaled to bytes.
  EXPECT_GT(s.RSSBytes, 1024 * 1024);  // a peak in bytes, not kilobytes
  EXPECT_GE(s.NumTasks, 1);
  EXPECT_GT(s.Sys, 0u);
  EXPECT_LE(system_clock::now() - s.Time, 5s);
}

TEST_F(MemStat, LogCreatesTheDirectoryAndAppends) {
  ASSERT_FALSE(fs::exists(dir_ + "/home/.zov"));
  Log("capture-start");
  Log("capture-end");
  EXPECT_EQ(Reasons(HomeLog()), (std::vector<std::string>{"capture-start", "capture-end"}));
  std::string text = ReadFile(HomeLog());
  EXPECT_EQ(text.back(), '\n');
  // Each line has seven fields and so six tabs, which makes twelve for two lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 12);
  struct stat st;
  ASSERT_EQ(::stat(HomeLog().c_str(), &st), 0);
  // The umask the test runs under must let 0644 through unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(MemStat, DataDirAndProgramChooseTheFile) {
  std::string data = dir_ + "/data";
  ::setenv("ZOV_DATA_DIR", data.c_str(), 1);
  EXPECT_EQ(LogPath(), data + "/memory-stats.log");
  Log("zov");
  EXPECT_EQ(Reasons(data + "/memory-stats.log"), (std::vector<std::string>{"zov"}));

  SetLogLocation(LogLocation::kHomeZov);  // the terminal agent program
  EXPECT_EQ(LogPath(), HomeLog());
  Log("ruk");
  EXPECT_EQ(Reasons(HomeLog()), (std::vector<std::string>{"ruk"}));
  // Switching to kHomeZov leaves the data directory's file untouched at one line.
  EXPECT_EQ(Reasons(data + "/memory-stats.log").size(), 1u);

  SetLogLocation(LogLocation::kUserDir);
  ::setenv("ZOV_DATA_DIR", "", 1);  // empty counts as unset
  EXPECT_EQ(LogPath(), HomeLog());
}

TEST_F(MemStat, NoHomeMeansNoLog) {
  std::string data = dir_ + "/data";
  ::setenv("ZOV_DATA_DIR", data.c_str(), 1);
  // An unset HOME and an empty HOME are both treated as no home.
  for (bool unset : {true, false}) {
    if (unset) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", "", 1);
    }
    EXPECT_EQ(LogPath(), std::nullopt);
    Log("nothing");
  }
  // The data directory is never created, because Log returns before making directories when
  // LogPath is empty.
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(MemStat, UnwritableDirectoryIsSilent) {
  // With a regular file at the home path, the .zov directory cannot be created beneath it.
  WriteFileAtomic(dir_ + "/home", "a file where the home directory should be");
  Log("lost");  // neither throws nor writes
  EXPECT_EQ(ReadFile(dir_ + "/home"), "a file where the home directory should be");
}

TEST_F(MemStat, BurstLabelsAddUpDelays) {
  LogBurst("ctrl-c", {0ms, 2s, 3s});
  EXPECT_EQ(WaitForLines(HomeLog(), 3), (std::vector<std::string>{"ctrl-c+0s", "ctrl-c+2s", "ctrl-c+5s"}));
}

TEST_F(MemStat, IdleSamplerTicksUntilStopped) {
  std::stop_source short_interval;
  // This sampler's 500 ms becomes 30 s, so it adds no line in this test's window, and the expected
  // two lines come from the 1 s sampler.
  StartIdleSampler(500ms, short_interval.get_token());  // below one second: every 30 s
  std::stop_source sampler;
  StartIdleSampler(1s, sampler.get_token());
  auto lines = WaitForLines(HomeLog(), 2);
  sampler.request_stop();
  short_interval.request_stop();
  EXPECT_EQ(lines, (std::vector<std::string>{"idle", "idle"}));
  // The 100 ms lets a write that was already under way land before the count is taken.
  std::this_thread::sleep_for(100ms);
  size_t after_stop = Reasons(HomeLog()).size();
  std::this_thread::sleep_for(1500ms);
  // The 1.5 s is longer than the 1 s interval, so a sampler still running would have added a line.
  EXPECT_EQ(Reasons(HomeLog()).size(), after_stop);
}

}  // namespace
}  // namespace zov::engine::memstat
