/*
 * Tests LoadConfig against a temporary data directory. Each case writes gate.yaml through the
 * fixture's Write, loads it, and checks either the fields or the error text. The tests cover a
 * missing file, the known keys, the mapping of block_threshold 0 to the default, malformed
 * documents, and a read failure other than a missing file.
 */
#include "engine/safetygate/config.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::safetygate {
namespace {

namespace fs = std::filesystem;

class GateConfigTest : public ::testing::Test {
 protected:
  // The write is atomic and replaces the whole file, so each loop iteration starts clean of the
  // previous case's text.
  void Write(const std::string& text) { WriteFileAtomic((dir_ / "gate.yaml").string(), text); }
  testutil::TempDir tmp_{"zov-gate-config"};
  // Members initialize in declaration order, so this must follow tmp_; swapping them would read an
  // unconstructed TempDir.
  fs::path dir_ = tmp_.path();
};

TEST_F(GateConfigTest, MissingFileGivesDefaults) {
  Config c = LoadConfig(dir_.string());
  EXPECT_EQ(c.AutoThreshold, 0);
  // 1073741824 is 1 << 30, the value of kDefaultBlockThreshold.
  EXPECT_EQ(c.BlockThreshold, 1073741824);
  EXPECT_TRUE(c.Protected.empty());
  EXPECT_TRUE(c.SnapshotID.empty());
  // A data directory that does not exist yet reads as a missing file too.
  EXPECT_EQ(LoadConfig((dir_ / "nope").string()), Config{});
}

TEST_F(GateConfigTest, ReadsKeysAndMapsZeroBlockToDefault) {
  struct Case {
    const char* text;
    int64_t auto_threshold;
    int64_t block_threshold;
    std::vector<std::string> protected_globs;
  } cases[] = {
      {"auto_threshold: 3\nblock_threshold: 40\nprotected:\n  - \"**/*.pem\"\n  - migrations/**\n", 3, 40,
       {"**/*.pem", "migrations/**"}},
      {"block_threshold: 0\n", 0, 1073741824, {}},
      {"auto_threshold: 5\n", 5, 1073741824, {}},
      {"", 0, 1073741824, {}},
      {"# only a comment\n", 0, 1073741824, {}},
      {"snapshot_id: abc\nunknown: 1\n", 0, 1073741824, {}},
  };
  for (const auto& c : cases) {
    Write(c.text);
    Config got = LoadConfig(dir_.string());
    EXPECT_EQ(got.AutoThreshold, c.auto_threshold) << c.text;
    EXPECT_EQ(got.BlockThreshold, c.block_threshold) << c.text;
    EXPECT_EQ(got.Protected, c.protected_globs) << c.text;
    // SnapshotID stays empty even when the file has a snapshot_id key, because Parse never reads
    // it.
    EXPECT_TRUE(got.SnapshotID.empty()) << c.text;
  }
}

TEST_F(GateConfigTest, ParseFailuresNameTheFile) {
  const std::string path = (dir_ / "gate.yaml").string();
  // The four texts are a YAML syntax error, a non-integer threshold, a scalar where a list is
  // expected, and a root that is a sequence instead of a mapping.
  for (const char* text : {"auto_threshold: [1\n", "auto_threshold: lots\n", "protected: one\n", "- a\n- b\n"}) {
    Write(text);
    try {
      LoadConfig(dir_.string());
      ADD_FAILURE() << "no error for " << text;
    } catch (const Error& e) {
      // rfind starting at position 0 checks that the message begins with the "parsing <path>: "
      // prefix.
      EXPECT_EQ(std::string(e.what()).rfind("parsing " + path + ": ", 0), 0u) << e.what();
    }
  }
}

TEST_F(GateConfigTest, ReadFailureOtherThanMissing) {
  // gate.yaml as a directory cannot be read.
  fs::create_directories(dir_ / "gate.yaml");
  try {
    LoadConfig(dir_.string());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The error must carry the "reading" prefix rather than "parsing", showing that the failure
    // came from ReadFileIfExists.
    EXPECT_EQ(std::string(e.what()).rfind("reading " + (dir_ / "gate.yaml").string() + ": ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace zov::engine::safetygate
