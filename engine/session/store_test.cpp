/*
 * Checks the busy retry's attempt counts and error text against a scripted store, and the Row
 * column helpers' conversions.
 */
#include "engine/session/store.h"

#include <gtest/gtest.h>

namespace zov::engine::session {
namespace {

using namespace std::chrono_literals;

// A store whose statements fail in a scripted way, to count attempts.
class ScriptedStore : public Store {
 public:
  // Attempts numbered 1 through busy_failures throw BusyError; later ones return 1.
  int busy_failures = 0;  // attempts that fail busy before one succeeds
  bool other_failure = false;
  int attempts = 0;
  std::string path;

  int64_t Exec(std::string_view, const std::vector<Value>&) override {
    ++attempts;
    // Checked first, so the very first attempt fails with a non-busy error, and that error is not
    // retried.
    if (other_failure) throw zov::Error("disk I/O error");
    if (attempts <= busy_failures) throw BusyError("database is locked");
    return 1;
  }
  std::unique_ptr<Rows> Query(std::string_view, const std::vector<Value>&) override { return nullptr; }
  std::string Path() const override { return path; }
};

// Five pauses, as in kBusyRetryPauses, so the number of attempts is the same while each wait lasts
// one millisecond.
constexpr std::chrono::milliseconds kShort[] = {1ms, 1ms, 1ms, 1ms, 1ms};

TEST(BusyRetry, TriesSixTimesThenFailsWithLabelAndPath) {
  struct Case {
    int busy_failures;
    bool other_failure;
    std::string path;
    int want_attempts;
    std::string want_error;  // empty: success
  } cases[] = {
      {0, false, "", 1, ""},
      {5, false, "", 6, ""},  // the sixth attempt still may succeed
      {6, false, "/d/sessions.sqlite", 6, "session.End into /d/sessions.sqlite: database is locked"},
      {6, false, "", 6, "session.End: database is locked"},  // a store that cannot tell its path
      {0, true, "", 1, "session.End: disk I/O error"},      // other failures are not retried
  };
  for (const auto& c : cases) {
    ScriptedStore store;
    store.busy_failures = c.busy_failures;
    store.other_failure = c.other_failure;
    store.path = c.path;
    // The store's own Exec is the attempt, so store.attempts counts every retry.
    auto run = [&] { return WithBusyRetry(store, "session.End", [&] { return store.Exec("", {}); }, kShort); };
    if (c.want_error.empty()) {
      EXPECT_EQ(run(), 1);
    } else {
      try {
        run();
        ADD_FAILURE() << "no error for " << c.want_error;
      } catch (const zov::Error& e) {
        EXPECT_EQ(e.Message(), c.want_error);
      }
    }
    // Checked on both branches: six busy failures must show exactly six attempts, not a seventh.
    EXPECT_EQ(store.attempts, c.want_attempts) << c.want_error;
  }
}

TEST(RowValues, ColumnHelpersConvert) {
  Row row{nullptr, int64_t{42}, std::string("7"), 2.5};
  EXPECT_TRUE(IsNullAt(row, 0));
  EXPECT_EQ(IntAt(row, 0), 0);
  EXPECT_EQ(TextAt(row, 0), "");
  EXPECT_EQ(TextAt(row, 1), "42");
  // "7" is parsed as text through std::stoll.
  EXPECT_EQ(IntAt(row, 2), 7);
  // 2.5 truncates toward zero.
  EXPECT_EQ(IntAt(row, 3), 2);
}

}  // namespace
}  // namespace zov::engine::session
