/*
 * Checks SQL symbol extraction. CREATE TABLE, VIEW, INDEX and FUNCTION statements become symbols
 * in source order, while constraints, inserts, triggers, types, ALTER and DROP give nothing.
 * Signatures are rebuilt with capital keywords and names as written, and qualified names keep only
 * their last identifier. A second test checks statement ranges and that SQL yields no calls,
 * imports or exports.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"
#include "core/parse/symbol_table_testing.h"

namespace zov::core::parse {
namespace {

using testing_symbols::Strip;
using testing_symbols::Want;

TEST(SQLSymbols, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<Want> want;
  };
  // The unnamed-index case fixes that a missing name still yields a symbol, with an empty name and
  // a signature ending in a blank. The CREATE TABLE ... AS SELECT case fixes that no column list
  // gives no parentheses.
  const std::vector<Case> cases = {
      {"statements in order; constraints and inserts give nothing",
       "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL, UNIQUE (email));\n"
       "CREATE TABLE posts (id int);\n"
       "CREATE UNIQUE INDEX idx_users_email ON users (email);\n"
       "INSERT INTO users VALUES (1, 'a');",
       {{"users", "class", "CREATE TABLE users (id, email)"},
        {"posts", "class", "CREATE TABLE posts (id)"},
        {"idx_users_email", "variable", "CREATE INDEX idx_users_email"}}},
      {"lower-case keywords still give capitals", "create table t (a int);", {{"t", "class", "CREATE TABLE t (a)"}}},
      {"names as written, no case folding", "CREATE TABLE Users (Id int);",
       {{"Users", "class", "CREATE TABLE Users (Id)"}}},
      {"no column list", "CREATE TABLE x AS SELECT 1;", {{"x", "class", "CREATE TABLE x"}}},
      {"unnamed index keeps the blank", "CREATE INDEX ON t USING btree (a);", {{"", "variable", "CREATE INDEX "}}},
      {"index options do not hide the name", "CREATE INDEX CONCURRENTLY IF NOT EXISTS i2 ON s.t (a) WHERE a > 1;",
       {{"i2", "variable", "CREATE INDEX i2"}}},
      {"view", "CREATE VIEW active_users AS SELECT * FROM users;",
       {{"active_users", "class", "CREATE VIEW active_users"}}},
      {"function with arguments, any return clause",
       "CREATE FUNCTION add_one(x integer) RETURNS integer AS $$ SELECT x + 1 $$ LANGUAGE sql;",
       {{"add_one", "function", "CREATE FUNCTION add_one(x integer)"}}},
      {"qualified names take the last identifier",
       "CREATE TABLE public.accounts (a int);\nCREATE VIEW s.v AS SELECT 1;\n"
       "CREATE OR REPLACE FUNCTION s.f() RETURNS void AS 'x' LANGUAGE sql;",
       {{"accounts", "class", "CREATE TABLE accounts (a)"},
        {"v", "class", "CREATE VIEW v"},
        {"f", "function", "CREATE FUNCTION f()"}}},
      {"triggers, types and ALTER give nothing",
       "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION f();\n"
       "CREATE TYPE ty AS (a int);\nALTER TABLE t ADD COLUMN b int;\nDROP TABLE t;",
       {}},
      {"empty file", "", {}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    // Only the "sql" key is tried; c.why names the failing case.
    EXPECT_EQ(Strip(p.Parse(c.source, "sql").Symbols), c.want) << c.why;
  }
}

TEST(SQLSymbols, RangeIsTheStatementsAndCallsAreEmpty) {
  Parser p = NewParser();
  // The comment line is row 0, so the table statement is on row 1 and the index on row 2.
  std::string src = "-- users\nCREATE TABLE u (a int);\nCREATE INDEX i ON u (a);";
  FullAnalysis a = p.AnalyzeFull(src, "sql");
  ASSERT_EQ(a.Symbols.size(), 2u);
  // "CREATE TABLE u (a int)" is 22 bytes, so column 22 ends before the semicolon; the 23-byte
  // index statement likewise ends at column 23.
  EXPECT_EQ(a.Symbols[0].Range, (Range{{1, 0}, {1, 22}}));  // the ";" is outside
  EXPECT_EQ(a.Symbols[1].Range, (Range{{2, 0}, {2, 23}}));
  // AnalyzeFull also fills Calls, and SQL leaves all three lists empty.
  EXPECT_TRUE(a.Calls.Calls.empty());
  EXPECT_TRUE(a.Calls.Imports.empty());
  EXPECT_TRUE(a.Calls.Exports.empty());
}

}  // namespace
}  // namespace zov::core::parse
