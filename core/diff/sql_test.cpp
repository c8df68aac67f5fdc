/*
 * Tests the SQL table reader and diff at every level, from the schema text down to single tokens:
 * which statements parseSQL takes as tables, how a column list is split and tokenized, which
 * fields parseColumnDef fills, and which units diffSQL emits and in what order. Small helpers
 * flatten a schema into table or column names and units into one-line strings, so each test
 * compares plain string vectors. Table-driven tests attach the case's reason or input text to each
 * failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/diff/internal.h"

namespace zov::core::diff::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Names in schema order, which putTable keeps as first-seen order.
std::vector<std::string> tableNames(const sqlSchema& s) {
  std::vector<std::string> names;
  for (const auto& t : s.tables) names.push_back(t.Name);
  return names;
}

std::vector<std::string> columnNames(const sqlTable& t) {
  std::vector<std::string> names;
  for (const auto& c : t.Columns) names.push_back(c.Name);
  return names;
}

// "action kind path-or-name [before -> after]", one per unit.
std::vector<std::string> describe(const std::vector<UnitDiff>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) {
    // Column units are shown by their table-qualified Path, and table units, which have no Path,
    // by their Name.
    std::string s = u.Action + " " + u.Kind + " " + (u.Path.empty() ? u.Name : u.Path);
    // The bracket appears only when a side is set, so an added unit reads "[ -> after]" and a
    // removed one "[before -> ]".
    if (!u.Before.empty() || !u.After.empty()) s += " [" + u.Before + " -> " + u.After + "]";
    out.push_back(s);
  }
  return out;
}

// Each case states why parseSQL does or does not take a statement as a table; names come out
// lower-cased and unquoted.
TEST(ParseSQL, WhichStatementsAreTables) {
  struct Case {
    const char* why;
    const char* text;
    std::vector<std::string> tables;
  };
  const Case cases[] = {
      {"lower case, no space before the parenthesis", "create table users(id int)", {"users"}},
      {"IF NOT EXISTS with a quoted mixed-case name", "CREATE TABLE IF NOT EXISTS `Users` (\n  id int\n);", {"users"}},
      {"double-quoted name", "CREATE TABLE \"Orders\" (id int);", {"orders"}},
      {"TEMP between the words", "CREATE TEMP TABLE t (id int);", {}},
      {"schema-qualified name", "CREATE TABLE public.users (id int);", {}},
      {"empty column list", "CREATE TABLE e ();", {}},
      {"no closing parenthesis", "CREATE TABLE open (id int, name text", {}},
      {"inside a comment, read like any other", "-- CREATE TABLE old (id int)\nSELECT 1;", {"old"}},
      {"other statements ignored", "CREATE INDEX i ON t (a);\nCREATE VIEW v AS SELECT 1;\nALTER TABLE t ADD c int;", {}},
      {"several, in schema order", "CREATE TABLE b (x int);\nCREATE TABLE a (y int);", {"b", "a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tableNames(parseSQL(c.text)), c.tables) << c.why;
  }
}

// Covers the table definition's ends, quoted and mixed-case names, types with parentheses, NOT
// NULL and DEFAULT, and table constraint lines being dropped.
TEST(ParseSQL, TableDefinitionAndColumns) {
  sqlSchema s = parseSQL(
      "  CREATE TABLE accounts (\n"
      "    id INTEGER PRIMARY KEY,\n"
      "    \"Email\" VARCHAR(255) NOT NULL UNIQUE,\n"
      "    balance NUMERIC(10, 2) DEFAULT 0 NOT NULL,\n"
      "    PRIMARY KEY (id),\n"
      "    CONSTRAINT email_ok CHECK (email <> '')\n"
      "  ) ;\n");
  ASSERT_EQ(s.tables.size(), 1u);
  const sqlTable& t = s.tables[0];
  // The definition starts at CREATE, without the leading spaces, and its first 23 bytes are the
  // head through "(".
  EXPECT_EQ(t.Definition.substr(0, 23), "CREATE TABLE accounts (");
  // The closing parenthesis ends the definition, so " ;" is left out.
  EXPECT_EQ(t.Definition.back(), ')');
  EXPECT_THAT(columnNames(t), ElementsAre("id", "email", "balance"));
  const sqlColumn* email = t.column("email");
  ASSERT_NE(email, nullptr);
  EXPECT_EQ(email->Definition, "\"Email\" VARCHAR(255) NOT NULL UNIQUE");
  EXPECT_EQ(email->Type, "VARCHAR(255)");
  EXPECT_FALSE(email->Nullable);
  const sqlColumn* balance = t.column("balance");
  ASSERT_NE(balance, nullptr);
  // The tokenizer does not split inside parentheses, so the type keeps its comma and space.
  EXPECT_EQ(balance->Type, "NUMERIC(10, 2)");
  // The default stops at the blank before NOT.
  EXPECT_EQ(balance->Default, "0");
}

TEST(ParseSQL, LaterStatementForTheSameTableWins) {
  // Table names are compared lower-cased, so T repeats t and the later statement replaces its
  // columns.
  sqlSchema s = parseSQL("CREATE TABLE t (a int);\nCREATE TABLE T (b text);");
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_THAT(columnNames(s.tables[0]), ElementsAre("b"));
}

// Names that begin with a constraint keyword followed by "_" are columns; the keywords themselves,
// even with several spaces between PRIMARY and KEY, start constraint pieces that are dropped.
TEST(ParseSQL, ConstraintKeywordsAreWholeWords) {
  sqlSchema s = parseSQL(
      "CREATE TABLE t (\n"
      "  unique_code text, check_date date, index_name text, key_id int, constraint_kind text,\n"
      "  primary_key_hint text,\n"
      "  UNIQUE(unique_code), CHECK (check_date > '2000-01-01'), INDEX idx (index_name),\n"
      "  KEY k (key_id), PRIMARY   KEY (key_id), FOREIGN KEY (key_id) REFERENCES k(id),\n"
      "  CONSTRAINT c UNIQUE (key_id)\n"
      ");");
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_THAT(columnNames(s.tables[0]), ElementsAre("unique_code", "check_date", "index_name", "key_id",
                                                    "constraint_kind", "primary_key_hint"));
}

// Quoted commas and parentheses, a line comment containing an apostrophe and parentheses, and a
// block comment containing ")" must neither split a column nor close the list early.
TEST(ParseSQL, QuotesAndCommentsDoNotSplitOrEndTheList) {
  sqlSchema s = parseSQL(
      "CREATE TABLE notes (\n"
      "  tags text DEFAULT 'a,b',\n"
      "  face text DEFAULT ':)' NOT NULL, -- the user's face, or (none)\n"
      "  /* block, with ) */ body text\n"
      ");\n"
      "CREATE TABLE after (x int);");
  EXPECT_THAT(tableNames(s), ElementsAre("notes", "after"));
  const sqlTable& t = s.tables[0];
  EXPECT_THAT(columnNames(t), ElementsAre("tags", "face", "body"));
  // The comma inside 'a,b' is quoted, so the piece stays whole.
  EXPECT_EQ(t.column("tags")->Definition, "tags text DEFAULT 'a,b'");
  EXPECT_EQ(t.column("tags")->Default, "'a,b'");
  EXPECT_EQ(t.column("face")->Definition, "face text DEFAULT ':)' NOT NULL");
  // The comments after the comma belong to the body piece and are stripped from its definition.
  EXPECT_EQ(t.column("body")->Definition, "body text");
  EXPECT_EQ(t.Definition.back(), ')');
  // The table definition is raw text and keeps the comments and line breaks.
  EXPECT_NE(t.Definition.find("body text\n)"), std::string::npos);
}

TEST(SplitColumns, DepthAndEmptyPieces) {
  // Pieces keep their leading spaces, the comma inside NUMERIC(10, 2) is at depth 1, and ",,"
  // yields an empty piece.
  EXPECT_THAT(splitColumns("a int, b NUMERIC(10, 2),, c text"),
              ElementsAre("a int", " b NUMERIC(10, 2)", "", " c text"));
  // A trailing comma yields no empty last piece, and empty input yields no piece.
  EXPECT_THAT(splitColumns("a int,"), ElementsAre("a int"));
  EXPECT_THAT(splitColumns(""), IsEmpty());
}

TEST(TokenizeColumnDef, Tokens) {
  struct Case {
    const char* def;
    std::vector<std::string> tokens;
  };
  // Cover parentheses and quotes keeping blanks inside a token, carriage return not splitting, a
  // doubled quote inside a string, and a blank-only definition giving no tokens.
  const Case cases[] = {
      {"price NUMERIC(10, 2) NOT NULL", {"price", "NUMERIC(10, 2)", "NOT", "NULL"}},
      {"\"full name\" text", {"\"full name\"", "text"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"a\rb c", {"a\rb", "c"}},
      {"x text DEFAULT 'it''s ok'", {"x", "text", "DEFAULT", "'it''s ok'"}},
      {"`a \"b` int", {"`a \"b`", "int"}},
      {"  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizeColumnDef(c.def), c.tokens) << c.def;
}

TEST(TokenizeColumnDef, InvalidUTF8BecomesReplacement) {
  // The invalid byte becomes the UTF-8 encoding of U+FFFD before tokenizing.
  EXPECT_THAT(tokenizeColumnDef("n\xff text"), ElementsAre("n\xef\xbf\xbd", "text"));
}

TEST(ParseColumnDef, Fields) {
  struct Case {
    const char* def;
    bool found;
    const char* name;
    const char* type;
    bool nullable;
    const char* deflt;
  };
  // found false covers fewer than two tokens and a reserved name after unquoting; the remaining
  // cases check whole-word keyword matching, quoted keywords and where a default stops.
  const Case cases[] = {
      {"  id INT  ", true, "id", "INT", true, ""},
      {"id", false, "", "", true, ""},
      {"", false, "", "", true, ""},
      {"`Key` int", false, "", "", true, ""},
      {"\"Name\" text not null", true, "name", "text", false, ""},
      {"n int DEFAULT NULL", true, "n", "int", true, "NULL"},
      {"n int default 5 not null", true, "n", "int", false, "5"},
      {"t timestamp DEFAULT now() REFERENCES x", true, "t", "timestamp", true, "now()"},
      {"s text DEFAULT 'not null'", true, "s", "text", true, "'not null'"},
      {"mydefault text", true, "mydefault", "text", true, ""},
      {"is_not null_flag", true, "is_not", "null_flag", true, ""},
      {"c int DEFAULT coalesce(1, 2) CHECK (c > 0)", true, "c", "int", true, "coalesce(1, 2)"},
  };
  for (const auto& c : cases) {
    auto col = parseColumnDef(c.def);
    ASSERT_EQ(col.has_value(), c.found) << c.def;
    if (!col) continue;
    EXPECT_EQ(col->Name, c.name) << c.def;
    EXPECT_EQ(col->Type, c.type) << c.def;
    EXPECT_EQ(col->Nullable, c.nullable) << c.def;
    EXPECT_EQ(col->Default, c.deflt) << c.def;
  }
}

// Users and users are one table, and the id column differs only by case in its definition. The
// "same" table changes only a table constraint, which yields no unit.
TEST(DiffSQL, TablesAndColumns) {
  const char* before =
      "CREATE TABLE Users (\n  id int,\n  name text,\n  age int\n);\n"
      "CREATE TABLE gone (x int);\n"
      "CREATE TABLE same (a int, CONSTRAINT p PRIMARY KEY (a));\n";
  const char* after =
      "create table users (\n  id INT,\n  name text,\n  email text NOT NULL\n);\n"
      "CREATE TABLE fresh (k text, v text);\n"
      "CREATE TABLE same (a int, CONSTRAINT p UNIQUE (a));\n";
  // Order: the users changes, with the modification and the addition in new column order and the
  // removal last, then the new table with its columns, then the removed table.
  EXPECT_THAT(describe(diffSQL("s.sql", before, after)),
              ElementsAre("modified sql_column users.id [id int -> id INT]",
                          "added sql_column users.email [ -> email text NOT NULL]",
                          "removed sql_column users.age [age int -> ]",
                          "added sql_table fresh [ -> CREATE TABLE fresh (k text, v text)]",
                          "added sql_column fresh.k [ -> k text]", "added sql_column fresh.v [ -> v text]",
                          "removed sql_table gone [CREATE TABLE gone (x int) -> ]"));
}

TEST(DiffSQL, AddedAndRemovedSchemaFiles) {
  const char* schema = "CREATE TABLE a (x int, y int);\nCREATE TABLE b (z int);";
  // With no old text every table and column is added; with no new text only table units are
  // removed; identical texts give nothing.
  EXPECT_THAT(describe(diffSQL("s.sql", std::nullopt, schema)),
              ElementsAre("added sql_table a [ -> CREATE TABLE a (x int, y int)]", "added sql_column a.x [ -> x int]",
                          "added sql_column a.y [ -> y int]", "added sql_table b [ -> CREATE TABLE b (z int)]",
                          "added sql_column b.z [ -> z int]"));
  EXPECT_THAT(describe(diffSQL("s.sql", schema, std::nullopt)),
              ElementsAre("removed sql_table a [CREATE TABLE a (x int, y int) -> ]",
                          "removed sql_table b [CREATE TABLE b (z int) -> ]"));
  EXPECT_THAT(diffSQL("s.sql", schema, schema), IsEmpty());
}

TEST(DiffSQL, UnitsCarryNoSignatureRangeOrChangeType) {
  for (const auto& u : diffSQL("s.sql", "CREATE TABLE a (x int);", "CREATE TABLE a (x bigint);")) {
    // SQL units set none of the signature, range or change-type fields, and Name holds only the
    // column name.
    EXPECT_TRUE(u.BeforeSig.empty() && u.AfterSig.empty() && !u.Range && u.ChangeType.empty());
    EXPECT_EQ(u.Name, "x");
  }
}

}  // namespace
}  // namespace zov::core::diff::internal
