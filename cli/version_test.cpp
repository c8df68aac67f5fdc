/*
 * Table-driven checks of parseVersion and of the three VersionText output forms; each row names
 * its input and expected values, and every failure is tagged with the input so the failing row is
 * visible.
 */
#include "cli/version.h"

#include <gtest/gtest.h>

#include "cli/app.h"

namespace zov::cli {
namespace {

TEST(Version, ParseVersion) {
  // "1.2.3-" stays whole because the pre-release group needs at least one character, and the empty
  // text gives three empty parts.
  const struct {
    const char* in;
    const char *release, *pre, *build;
  } cases[] = {
      {"0.35.76", "0.35.76", "", ""},
      {"1.2.3-rc.1+abc", "1.2.3", "rc.1", "abc"},
      {"1.2.3+abc-def", "1.2.3", "", "abc-def"},  // "-" after "+" belongs to the build part
      {"1.2.3-beta", "1.2.3", "beta", ""},
      {"1.2", "1.2", "", ""},  // no match: all release
      {"v1.2.3", "v1.2.3", "", ""},
      {"1.2.3-", "1.2.3-", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    VersionParts p = parseVersion(c.in);
    EXPECT_EQ(p.Release, c.release) << c.in;
    EXPECT_EQ(p.PreRelease, c.pre) << c.in;
    EXPECT_EQ(p.Build, c.build) << c.in;
  }
}

// The rows show json winning over short_form, the sha appended only in the long form, and a sha of
// "unknown" dropped.
TEST(Version, OutputForms) {
  const struct {
    const char* version;
    const char* sha;
    bool json, short_form;
    const char* want;
  } cases[] = {
      {"1.2.3-rc.1+abc", "", true, false, "{\"version\":\"1.2.3\",\"build\":\"rc.1\",\"commit\":\"abc\"}\n"},
      {"1.2.3-rc.1+abc", "f00d", true, true, "{\"version\":\"1.2.3\",\"build\":\"rc.1\",\"commit\":\"abc\"}\n"},
      {"1.2.3-rc.1+abc", "f00d", false, true, "1.2.3\n"},
      {"1.2.3-rc.1+abc", "", false, false, "zov 1.2.3-rc.1+abc\n"},
      {"1.2.3-rc.1+abc", "f00d", false, false, "zov 1.2.3-rc.1+abc+f00d\n"},
      {"0.35.76", "unknown", false, false, "zov 0.35.76\n"},
      {"dev", "", false, true, "dev\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VersionText(c.version, c.sha, c.json, c.short_form), c.want) << c.version << c.json << c.short_form;
}

}  // namespace
}  // namespace zov::cli
