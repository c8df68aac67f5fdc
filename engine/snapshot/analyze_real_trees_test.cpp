// The full analysis over the standard libraries installed on this machine
// (Debian's python3.11 and golang-1.19-src): it completes with symbols and
// edges, and a second capture and analysis of the unchanged tree adds nothing.
// Skipped when a tree is absent.
#include <filesystem>

#include "engine/snapshot/analyze_testing.h"

namespace zov::engine::snapshot {
namespace {

namespace fs = std::filesystem;

class RealTreeTest : public testing::AnalysisTest {
 protected:
  void AnalyzeTwice(const std::string& root, int64_t min_symbols, bool with_calls) {
    if (!fs::is_directory(root)) GTEST_SKIP() << root << " is not installed";
    std::string first = creator_.CreateSnapshot(*dirio::OpenDirectory(root));
    creator_.Analyze(first, nullptr);
    EXPECT_GT(Symbols(), min_symbols);
    if (with_calls) {
      EXPECT_GT(Edges("IMPORTS"), 0);
      EXPECT_GT(Edges("TESTS"), 0);
      EXPECT_GT(Edges("CALLS"), 0);
    }

    const int64_t symbols = Symbols();
    const int64_t nodes = Count("SELECT COUNT(*) FROM nodes");
    const int64_t edges = Count("SELECT COUNT(*) FROM edges");
    std::string second = creator_.CreateSnapshot(*dirio::OpenDirectory(root));
    EXPECT_EQ(second, first);
    creator_.Analyze(second, nullptr);
    EXPECT_EQ(Symbols(), symbols);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nodes"), nodes);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM edges"), edges);
  }
};

// The parser reads no imports or calls from Python files (its call table
// has no Python row), so only definitions are expected here.
TEST_F(RealTreeTest, PythonStandardLibrary) { AnalyzeTwice("/usr/lib/python3.11", 10'000, false); }

// The go/... packages: the whole of src pairs every test file with nearly
// every file it reaches, which is too slow for a sanitizer build; the
// benchmark runs the whole tree.
TEST_F(RealTreeTest, GoSources) { AnalyzeTwice("/usr/share/go-1.19/src/go", 5000, true); }

}  // namespace
}  // namespace zov::engine::snapshot
