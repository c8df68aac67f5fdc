/*
 * Tests the contract helpers and Store against a real db.sqlite in a per-test temporary directory.
 * The pure functions are checked from tables of cases. The Store tests also open the same file
 * through core::sqlite to inspect raw rows. They check the exact stored JSON, id suffixing across
 * handles and threads, round-tripping of every field, ordering by save time, and Open's refusal of
 * empty or relative paths.
 */
#include "engine/contract/contract.h"

#include <filesystem>
#include <set>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/sqlite/sqlite.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::contract {
namespace {

namespace fs = std::filesystem;

class ContractTest : public ::testing::Test {
 protected:
  // dir_ is initialised from tmp_, which works because members are constructed in declaration
  // order.
  testutil::TempDir tmp_{"zov-contract"};
  fs::path dir_ = tmp_.path();
};

TEST(SlugifyTest, Cases) {
  struct Case {
    const char* statement;
    const char* slug;
  } cases[] = {
      {"Add a login page to the app", "add-login-page-app"},
      {"the a of it", "contract"},            // stop words only
      {"?!... --", "contract"},              // punctuation only
      {"", "contract"},
      {"Fix the parser crash on empty input files now", "fix-parser-crash-empty"},  // first four kept words
      {"café", "caf"},                        // letters outside ASCII split words
      {"über cool", "ber-cool"},
      {"  HTTP/2 support  ", "http-2-support"},
  };
  for (const auto& c : cases) EXPECT_EQ(Slugify(c.statement), c.slug) << c.statement;
}

TEST(VerdictTest, DisplayGlyphAndKinds) {
  struct Case {
    const char* verdict;
    const char* display;
    const char* glyph;
  } cases[] = {
      {"broken", "broken", "✗"},
      {"drifting", "drifting", "~"},
      {"verified", "verified", "✓"},
      {"no_intent", "no-intent", "~"},
      {"clean_unconfirmed", "clean · unconfirmed", "~"},
      {"weird", "weird", "~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Display(c.verdict), c.display);
    EXPECT_EQ(Glyph(c.verdict), c.glyph);
  }
  for (const char* k : {"intent", "refinement", "amend"}) EXPECT_TRUE(AppliesToContract(k)) << k;
  for (const char* k : {"note", "", "Intent"}) EXPECT_FALSE(AppliesToContract(k)) << k;

  Contract c;
  // Each Applied is set opposite to what its kind implies, so the assertions below show that
  // AddEvent overrides it.
  AddEvent(c, {.Ref = "n1", .Text = "fyi", .Kind = "note", .Applied = true, .TS = 5});
  AddEvent(c, {.Ref = "a1", .Text = "also x", .Kind = "amend", .Applied = false, .TS = 6});
  ASSERT_EQ(c.Provenance.size(), 2u);
  EXPECT_FALSE(c.Provenance[0].Applied);
  EXPECT_TRUE(c.Provenance[1].Applied);
}

TEST_F(ContractTest, CreateStoresNewContractJSON) {
  Store store = Store::Open(dir_.string());
  // The surrounding spaces and newline are trimmed from Statement. They do not affect the slug,
  // since whitespace only separates words.
  Contract c = store.Create("  Add a login page to the app \n", "ruk");
  EXPECT_EQ(c.ID, "add-login-page-app");
  EXPECT_EQ(c.Statement, "Add a login page to the app");
  EXPECT_EQ(c.Status, "drifting");
  EXPECT_GT(c.CreatedAt, 0);

  auto db = core::sqlite::Database::Open((dir_ / "db.sqlite").string());
  auto row = db.Prepare("SELECT json, status, updated_at FROM contracts WHERE id = ?");
  row.Bind(1, c.ID);
  ASSERT_TRUE(row.Step());
  EXPECT_EQ(row.Text(1), "drifting");
  EXPECT_EQ(row.Int(2), c.UpdatedAt);
  // The exact stored text: fixed key order, empty plan, continuous and semantic as {}, no closed
  // key, and the intent ts equal to createdAt, because Create uses one timestamp for both.
  const std::string want =
      R"({"id":"add-login-page-app","statement":"Add a login page to the app","plan":{},"status":"drifting",)"
      R"("source":"ruk","provenance":[{"ref":"i1","text":"Add a login page to the app","kind":"intent",)"
      R"("applied":true,"ts":)" +
      std::to_string(c.CreatedAt) + R"(}],"residue":[],"continuous":{},"semantic":{},"createdAt":)" +
      std::to_string(c.CreatedAt) + R"(,"updatedAt":)" + std::to_string(c.UpdatedAt) + "}";
  EXPECT_EQ(row.Text(0), want);
  // verify_state exists beside it.
  EXPECT_NO_THROW(db.Prepare("SELECT key, json, updated_at FROM verify_state").Step());
}

TEST_F(ContractTest, SameStatementGetsNextSuffixAndRowsAreNotReplaced) {
  Store a = Store::Open(dir_.string());
  // Two handles on one file; the suffixes below show that Create consults the table, not state
  // held per handle.
  Store b = Store::Open(dir_.string());  // a second handle, as another process would have
  Contract first = a.Create("Add a login page to the app", "ruk");
  // Different wording, but it slugifies to the same "add-login-page-app", so it gets -2.
  Contract second = b.Create("add login page, app!", "traced");
  Contract third = a.Create("Add a login page to the app", "ruk");
  EXPECT_EQ(first.ID, "add-login-page-app");
  EXPECT_EQ(second.ID, "add-login-page-app-2");
  EXPECT_EQ(third.ID, "add-login-page-app-3");

  auto all = a.List();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& c : all) {
    if (c.ID == first.ID) {
      EXPECT_EQ(c.Source, "ruk");
    }
    if (c.ID == second.ID) {
      EXPECT_EQ(c.Source, "traced");
    }
  }
}

TEST_F(ContractTest, SaveListRoundTripAndOrder) {
  Store store = Store::Open(dir_.string());
  EXPECT_TRUE(store.List().empty());
  Contract a = store.Create("first thing", "ruk");
  // The pauses make the millisecond updated_at values differ, so the order checked comes from save
  // times and not only from the rowid tie-break.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  Contract b = store.Create("second thing", "ruk");
  EXPECT_EQ(store.List()[0].ID, b.ID);

  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  a.Status = "clean_unconfirmed";
  a.Plan = {{"write it", "test it"}, 2};
  a.Residue.push_back({a.ID, "check the <edge> & case", "semantic_unconfirmed"});
  a.Continuous = {.Typecheck = true, .TestsPass = false, .TestsTotal = 12, .Failures = {"TestX"}, .RanAt = 99};
  // An engaged false with an empty note and zero RanAt must serialise as {"matches":false}.
  a.Semantic = {.Matches = false, .Note = "", .RanAt = 0};
  a.Closed = true;
  AddEvent(a, {.Ref = "r1", .Text = "refined", .Kind = "refinement", .TS = 7});
  int64_t before = a.UpdatedAt;
  store.Save(a);
  // GE rather than GT, since Save can land in the same millisecond as the previous timestamp.
  EXPECT_GE(a.UpdatedAt, before);

  auto all = store.List();
  ASSERT_EQ(all.size(), 2u);
  // The defaulted operator== compares every field, including the UpdatedAt that Save wrote back
  // into a.
  EXPECT_EQ(all[0], a);  // saved later, so first; every field survives
  EXPECT_EQ(all[1], b);
  // An optional false is kept apart from absent.
  EXPECT_EQ(ToJSON(a).find("\"semantic\":{\"matches\":false}") != std::string::npos, true) << ToJSON(a);
  EXPECT_NE(ToJSON(a).find("\\u003cedge\\u003e \\u0026"), std::string::npos);

  auto db = core::sqlite::Database::Open((dir_ / "db.sqlite").string());
  auto st = db.Prepare("SELECT status FROM contracts WHERE id = ?");
  st.Bind(1, a.ID);
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Text(0), "clean_unconfirmed");
}

TEST_F(ContractTest, ListFailsOnUndecodableRow) {
  Store store = Store::Open(dir_.string());
  store.Create("good one", "ruk");
  auto db = core::sqlite::Database::Open((dir_ / "db.sqlite").string());
  // A raw row with invalid JSON must make the whole List fail with a "decoding contract: " prefix,
  // rather than be skipped.
  db.Exec("INSERT INTO contracts VALUES ('bad', '{not json', 'x', 1)");
  try {
    store.List();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("decoding contract: ", 0), 0u) << e.what();
  }
}

TEST_F(ContractTest, OpenRefusesMissingOrRelativeDirectoryWithoutTouchingFiles) {
  const fs::path cwd = fs::current_path();
  // Working from inside dir_ means any file created by a relative path would land there, which the
  // emptiness check below catches.
  fs::current_path(dir_);
  struct Case {
    const char* dir;
    const char* message;
  } cases[] = {
      {"  ", "opening contract store: no zov directory given (would write db.sqlite into the current directory)"},
      {".zov",
       "opening contract store: zov directory \".zov\" is relative; pass a resolved path (zovpath.Resolve)"},
  };
  for (const auto& c : cases) {
    try {
      Store::Open(c.dir);
      ADD_FAILURE() << "no error for " << c.dir;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(dir_));

  try {
    // An absolute path whose parent directory does not exist: opening the database fails and the
    // error carries the store prefix.
    Store::Open((dir_ / "missing" / "dir").string());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("opening contract store: ", 0), 0u) << e.what();
  }
}

TEST_F(ContractTest, ConcurrentCreatorsNeverShareAnID) {
  // Creating the tables first keeps CREATE TABLE out of the race between threads.
  Store::Open(dir_.string());  // tables exist before the race
  std::vector<std::vector<std::string>> ids(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Each thread opens its own Store, since one handle is not for concurrent use; ids[i] is
    // written only by thread i.
    threads.emplace_back([&, i] {
      Store store = Store::Open(dir_.string());
      for (int j = 0; j < 5; ++j) ids[i].push_back(store.Create("Add a login page", "ruk").ID);
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // 20 creations of one statement must yield the bare slug plus suffixes -2 through -20, with no
  // id shared.
  EXPECT_EQ(all.size(), 20u);
  EXPECT_EQ(all.count("add-login-page"), 1u);
  EXPECT_EQ(all.count("add-login-page-20"), 1u);
  EXPECT_EQ(Store::Open(dir_.string()).List().size(), 20u);
}

}  // namespace
}  // namespace zov::engine::contract
