/*
 * Tests Defaults and Load against real files. Each case writes config.yaml into a fresh temporary
 * directory and compares the loaded Config with Defaults() as adjusted by that case. The tables
 * cover missing and empty files, keys that override or revert to defaults, and unknown and null
 * keys. They also cover bad values, which must produce a "parsing <path>: ..." error naming the
 * key, and a directory in place of the file, which must produce the "reading" error.
 */
#include "cli/config/config.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"

namespace zov::cli::config {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Owns a temporary directory for one test; the destructor removes it with everything inside, so
// each case starts without a config.yaml.
class DataDir {
 public:
  DataDir() {
    std::string tmpl = (fs::temp_directory_path() / "zov-config-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer in place and returns that buffer, giving
    // a unique directory name.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~DataDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file() const { return path_ + "/config.yaml"; }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Load reads it.
  void Write(const std::string& text) const { std::ofstream(file()) << text; }

 private:
  std::string path_;
};

TEST(Config, DefaultsWithoutOrWithEmptyFile) {
  Config want = Defaults();
  EXPECT_EQ(want.Agent.Model, "z-ai/glm-5.1");
  EXPECT_EQ(want.Agent.TimeoutSeconds, 1800);
  EXPECT_EQ(want.Agent.IdleTimeoutSeconds, 300);
  EXPECT_TRUE(want.Agent.BashAllow.empty());
  EXPECT_TRUE(want.Agent.AutoTest);
  EXPECT_EQ(want.Planner.Model, "deepseek/deepseek-v4-pro");
  EXPECT_EQ(want.Planner.MaxAgents, 5);
  EXPECT_EQ(want.Chat.Model, "z-ai/glm-5.1");
  EXPECT_EQ(want.Classifier.Model, "anthropic/claude-opus-5");
  EXPECT_EQ(want.Review.Model, "anthropic/claude-opus-5");
  EXPECT_TRUE(want.Triage.Enabled);
  EXPECT_EQ(want.Autonomy, "");
  EXPECT_FALSE(want.Staleness.Strict);
  EXPECT_EQ(want.Staleness.RefuseAfterIntersecting, 0);
  EXPECT_EQ(want.Staleness.InlineBudgetMS, 2000);
  EXPECT_TRUE(want.Bridge.AutoImport);

  DataDir dir;
  // The directory exists but holds no config.yaml, so Load takes the missing-file path.
  EXPECT_EQ(Load(dir.path()), want);  // no file
  // Here the directory itself does not exist, and Load is still expected to give the defaults
  // rather than a reading error.
  EXPECT_EQ(Load(dir.path() + "/not-created-yet"), want);
  // Each text parses to no document or to a null one, which covers Decode's early return.
  for (const char* text : {"", "\n", "# only a comment\n", "---\n", "~\n"}) {
    dir.Write(text);
    EXPECT_EQ(Load(dir.path()), want) << '"' << text << '"';
  }
}

TEST(Config, FileOverDefaults) {
  const struct {
    const char* name;
    const char* text;
    // Starts from Defaults() and sets only what the file should change; an empty lambda means the
    // file must leave every default, as with the reverted models and max_agents.
    std::function<void(Config&)> change;  // applied to the defaults
  } cases[] = {
      {"two settings", "agent:\n  timeout: 3600\nstaleness:\n  strict: true\n",
       [](Config& c) { c.Agent.TimeoutSeconds = 3600, c.Staleness.Strict = true; }},
      {"max_agents 0", "planner: {max_agents: 0}\n", [](Config&) {}},
      {"max_agents -2", "planner: {max_agents: -2}\n", [](Config&) {}},
      {"max_agents 12", "planner: {max_agents: 12}\n", [](Config& c) { c.Planner.MaxAgents = 12; }},
      {"empty review model", "review: {model: \"\"}\n", [](Config&) {}},
      {"blank models", "agent: {model: ''}\nplanner: {model: ''}\nchat: {model: ''}\nclassifier:\n  model:\n",
       [](Config&) {}},
      {"idle_timeout 0 stays", "agent: {idle_timeout: 0}\n", [](Config& c) { c.Agent.IdleTimeoutSeconds = 0; }},
      {"timeout 0 stays", "agent: {timeout: 0}\n", [](Config& c) { c.Agent.TimeoutSeconds = 0; }},
      {"inline budget off", "staleness: {inline_budget_ms: -1}\n", [](Config& c) { c.Staleness.InlineBudgetMS = -1; }},
      {"auto_import off", "bridge: {auto_import: false}\n", [](Config& c) { c.Bridge.AutoImport = false; }},
      {"switches off", "agent: {auto_test: false}\ntriage: {enabled: false}\n",
       [](Config& c) { c.Agent.AutoTest = false, c.Triage.Enabled = false; }},
      {"every text key",
       "agent: {model: a/1, bash_allow: [go, make]}\nplanner: {model: p/2}\nchat: {model: c/3}\n"
       "classifier: {model: k/4}\nreview: {model: r/5}\nautonomy: high\n"
       "staleness: {refuse_after_intersecting: 3}\n",
       [](Config& c) {
         c.Agent.Model = "a/1", c.Agent.BashAllow = {"go", "make"}, c.Planner.Model = "p/2", c.Chat.Model = "c/3";
         c.Classifier.Model = "k/4", c.Review.Model = "r/5", c.Autonomy = "high";
         c.Staleness.RefuseAfterIntersecting = 3;
       }},
      {"unknown keys ignored", "agent: {model: a/1, colour: blue}\nruk:\n  theme: dark\nlist: [1, 2]\n",
       [](Config& c) { c.Agent.Model = "a/1"; }},
      {"null section and values keep defaults", "agent:\nstaleness:\n  strict: ~\n", [](Config&) {}},
      {"numeric model is text", "chat: {model: 5}\n", [](Config& c) { c.Chat.Model = "5"; }},
  };
  for (const auto& c : cases) {
    DataDir dir;
    dir.Write(c.text);
    Config want = Defaults();
    c.change(want);
    // A throwing Load becomes a failure tagged with the case name, so the loop goes on to the
    // remaining cases.
    try {
      EXPECT_EQ(Load(dir.path()), want) << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
}

TEST(Config, BadFileGivesErrorAndZeroRecord) {
  // A default-constructed Config shows the zero values a caller holds after a failed Load; they
  // differ from Defaults(), for example AutoImport false instead of true.
  Config zero;
  EXPECT_EQ(zero.Agent.Model, "");
  EXPECT_EQ(zero.Planner.MaxAgents, 0);
  EXPECT_FALSE(zero.Bridge.AutoImport);
  EXPECT_FALSE(zero.Triage.Enabled);

  const struct {
    const char* text;
    const char* detail;
  } cases[] = {
      {"agent:\n  timeout: [unclosed\n", ""},
      {"agent: [a, b]\n", "line 1: cannot read agent as a mapping"},
      {"just a string\n", "cannot read the file as a mapping"},
      {"agent:\n  timeout: soon\n", "line 2: cannot read agent.timeout as an integer"},
      {"agent:\n  timeout: 1.5\n", "cannot read agent.timeout as an integer"},
      {"agent:\n  timeout: \"60\"\n", "cannot read agent.timeout as an integer"},
      {"bridge: {auto_import: maybe}\n", "cannot read bridge.auto_import as true or false"},
      {"agent: {bash_allow: go}\n", "cannot read agent.bash_allow as a list"},
      {"agent: {bash_allow: [[go]]}\n", "cannot read agent.bash_allow as a list of text"},
      {"review: {model: {name: x}}\n", "cannot read review.model as text"},
  };
  // Every case must throw. An empty detail, as for the unclosed list, checks only the prefix,
  // since the parser's own message is not pinned.
  for (const auto& c : cases) {
    DataDir dir;
    dir.Write(c.text);
    try {
      Load(dir.path());
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Error& e) {
      // The prefix comes from Load's wrapping and includes the full file path.
      EXPECT_THAT(e.Message(), StartsWith("parsing " + dir.file() + ": ")) << c.text;
      EXPECT_THAT(e.Message(), HasSubstr(c.detail)) << c.text;
    }
  }
}

TEST(Config, UnreadableFile) {
  DataDir dir;
  // A directory named config.yaml exists, so the read is expected to fail with the "reading"
  // prefix instead of counting as a missing file.
  fs::create_directory(dir.file());  // a directory where the file should be
  try {
    Load(dir.path());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.Message(), StartsWith("reading " + dir.file() + ": "));
  }
}

}  // namespace
}  // namespace zov::cli::config
