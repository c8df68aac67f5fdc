#include "cli/helpers.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/app.h"

namespace zov::cli {
namespace {

TEST(Helpers, UserPathFollowsZovDataDir) {
  ::unsetenv("ZOV_DATA_DIR");
  EXPECT_EQ(UserPath("/home/ann"), "/home/ann/.zov");
  EXPECT_EQ(UserPath("/home/ann", {"bin", "ruk"}), "/home/ann/.zov/bin/ruk");
  ::setenv("ZOV_DATA_DIR", "/data/z", 1);
  EXPECT_EQ(UserPath("/home/ann", {"bin"}), "/data/z/bin");
  ::setenv("ZOV_DATA_DIR", "", 1);  // empty counts as unset
  EXPECT_EQ(UserPath("/home/ann", {"update-check.json"}), "/home/ann/.zov/update-check.json");
  ::unsetenv("ZOV_DATA_DIR");
}

TEST(Helpers, VerboseOnlyForExactValues) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"true", true}, {"TRUE", false}, {"yes", false}, {"0", false}, {"", false},
               {" 1", false}, {"True", false}};
  for (const auto& c : cases) {
    ::setenv("ZOV_VERBOSE", c.value, 1);
    EXPECT_EQ(VerboseFromEnv(), c.on) << '"' << c.value << '"';
  }
  ::unsetenv("ZOV_VERBOSE");
  EXPECT_FALSE(VerboseFromEnv());
}

TEST(Helpers, DataDirectoryRule) {
  char tmpl[] = "/tmp/zov-cli-dd-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ::unsetenv("ZOV_DIR");
  EXPECT_EQ(ResolveDataDir(dir), dir + "/.zov");  // nothing there yet
  std::filesystem::create_directory(dir + "/.git");
  EXPECT_EQ(ResolveDataDir(dir), dir + "/.git/zov");
  std::filesystem::create_directory(dir + "/.zov");
  EXPECT_EQ(ResolveDataDir(dir), dir + "/.zov");
  ::setenv("ZOV_DIR", "/elsewhere", 1);
  EXPECT_EQ(ResolveDataDir(dir), "/elsewhere");
  ::unsetenv("ZOV_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zov::cli
