/*
 * Checks Print's exact layout, including the sections it drops, and the entries the Explain
 * constructors add only for some arguments. It also compares each constructor's full box against a
 * golden file.
 */
#include "engine/explain/explain.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zov::engine::explain {
namespace {

std::string Render(const Context& c) {
  std::ostringstream out;
  c.Print(out);
  return out.str();
}

// Compares with testdata/<name>.golden; ZOV_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& name, const std::string& got) {
  std::string path = std::string(ZOV_SOURCE_DIR) + "/engine/explain/testdata/" + name + ".golden";
  // Any value of the variable rewrites the golden before it is read back, so the comparison then
  // passes and only refreshes the file.
  if (std::getenv("ZOV_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

TEST(Print, CommandOnlyAndNounWithoutWhy) {
  std::string rule;
  for (int i = 0; i < 40; ++i) rule += "─";
  // With only a command, the box keeps the title, one spacer and the rule; an empty WhyUsed prints
  // no arrow line.
  EXPECT_EQ(Render(Context{.Command = "zov x"}), "\n╭─ Explain: zov x\n│\n╰" + rule + "\n\n");
  EXPECT_EQ(Render(Context{.Command = "zov x", .Nouns = {{"A", "about a", ""}}, .Description = "Does x.",
                           .Steps = {"one", "two"}, .Tips = {"tip"}}),
            "\n╭─ Explain: zov x\n│\n│  Does x.\n│\n│  📦 Concepts used:\n│     • A: about a\n│\n"
            "│  📋 What this command does:\n│     1. one\n│     2. two\n│\n│  💡 Tips:\n│     tip\n│\n╰" +
                rule + "\n\n");
}

TEST(Constructors, ConditionalEntries) {
  Context none = ExplainStatus(false, 0, 0, 0);
  EXPECT_EQ(none.Nouns.size(), 2u);
  ASSERT_EQ(none.Tips.size(), 1u);
  EXPECT_EQ(none.Tips[0], "No baseline exists yet. Run 'zov capture' to create one.");
  Context with = ExplainStatus(true, 3, 2, 1);
  ASSERT_EQ(with.Nouns.size(), 3u);
  // The counts appear in the order modified, added, deleted.
  EXPECT_EQ(with.Nouns[2].WhyUsed, "3 modified, 2 added, 1 deleted");
  EXPECT_EQ(with.Tips.size(), 3u);

  Context review = ExplainReviewOpenFull("@snap:working", "Fix it", true, "feat", true);
  EXPECT_EQ(review.Nouns.size(), 6u);
  EXPECT_EQ(review.Steps.size(), 5u);
  // With both flags false, the review box has two concepts fewer than with both true.
  EXPECT_EQ(ExplainReviewOpenFull("t", "x", false, "", false).Nouns.size(), 4u);

  // Empty change-type and module lists add no concepts; each non-empty list adds one concept whose
  // WhyUsed joins its items with ", ".
  EXPECT_EQ(ExplainDiffFull("a", "b", 1, {}, {}).Nouns.size(), 3u);
  Context diff = ExplainDiffFull("a", "b", 1, {"FUNCTION_ADDED", "API_CHANGED"}, {"Auth"});
  ASSERT_EQ(diff.Nouns.size(), 5u);
  EXPECT_EQ(diff.Nouns[3].WhyUsed, "Detected: FUNCTION_ADDED, API_CHANGED");
  EXPECT_EQ(diff.Nouns[4].WhyUsed, "Affected: Auth");
}

TEST(Constructors, Golden) {
  struct Case {
    const char* name;
    Context ctx;
  } cases[] = {
      {"capture", ExplainCapture("/repo", 3)},
      {"ci_plan", ExplainCIPlan("@cs:latest", "files", 4, 7)},
      {"status_no_baseline", ExplainStatus(false, 0, 0, 0)},
      {"status", ExplainStatus(true, 1, 2, 3)},
      {"init", ExplainInit("/repo")},
      {"push", ExplainPush("origin", "snap.*", 2)},
      {"fetch", ExplainFetch("origin", 5)},
      {"review_open", ExplainReviewOpenFull("@snap:working", "Add <parser> & tests", true, "feat", true)},
      {"diff", ExplainDiffFull("@snap:prev", "@snap:last", 2, {"FUNCTION_ADDED"}, {"Core", "CLI"})},
  };
  // Case names double as golden file names, so renaming a case needs a new golden.
  for (const auto& c : cases) ExpectGolden(c.name, Render(c.ctx));
}

}  // namespace
}  // namespace zov::engine::explain
