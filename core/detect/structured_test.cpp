/*
 * Table and error tests for the JSON and YAML change detectors. Flat reduces each change to its
 * category and key path, and checks that every change carries exactly one file range and one
 * symbol. Each table row can therefore state the full expected output, in order. The error tests
 * pin the "parsing before"/"parsing after" message prefixes and the duplicate-key message. They
 * also check that very deep nesting and alias expansion end in zov::Error.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/detect/structured.h"

namespace zov::core::detect {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// EXPECT rather than ASSERT: a change without a symbol is first reported by the count check, and
// then at(0) throws, which fails the test.
Pairs Flat(const std::vector<ChangeType>& changes) {
  Pairs out;
  for (const auto& c : changes) {
    EXPECT_EQ(c.Evidence.FileRanges.size(), 1u);
    EXPECT_EQ(c.Evidence.Symbols.size(), 1u);
    out.emplace_back(c.Category, c.Evidence.Symbols.at(0));
  }
  return out;
}

// One row: before and after texts and the expected (category, key path) pairs in reporting order;
// an empty want means no change at all.
struct Case {
  const char* name;
  const char* before;
  const char* after;
  Pairs want;
};

TEST(DetectJSONChanges, Table) {
  // Rows cover int and float as one number, removals before additions, whole-list changes, a kind
  // change from null and at the top level (empty path), dotted keys joined as they are, and a
  // duplicate key resolved to its last value.
  const Case cases[] = {
      {"int and float are one number", R"({"a":1})", R"({"a":1.0})", {}},
      {"nested flip", R"({"b":{"c":true}})", R"({"b":{"c":false}})", {{"JSON_VALUE_CHANGED", "b.c"}}},
      {"added and removed, removals first", R"({"e":1,"z":2})", R"({"z":2,"d":[]})",
       {{"JSON_FIELD_REMOVED", "e"}, {"JSON_FIELD_ADDED", "d"}}},
      {"swapped list is one change", R"({"x":[1,2]})", R"({"x":[2,1]})", {{"JSON_ARRAY_CHANGED", "x"}}},
      {"equal lists of mixed numbers", R"({"x":[1,{"k":2}]})", R"({"x":[1.0,{"k":2.0}]})", {}},
      {"null to zero changes kind", R"({"x":null})", R"({"x":0})", {{"JSON_VALUE_CHANGED", "x"}}},
      {"top level changes kind", R"({"a":1})", R"([1])", {{"JSON_VALUE_CHANGED", ""}}},
      {"dotted keys joined unchanged", R"({"a.b":{"c":1}})", R"({"a.b":{"c":2}})", {{"JSON_VALUE_CHANGED", "a.b.c"}}},
      {"duplicate key keeps the last", R"({"a":1,"a":2})", R"({"a":2})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Flat(DetectJSONChanges("cfg.json", c.before, c.after)), c.want) << c.name;
  }
}

TEST(DetectJSONChanges, Errors) {
  // try, FAIL and catch rather than EXPECT_THROW so the message prefix can be checked. An empty
  // before text is a decoding error for JSON, not an empty document.
  try {
    DetectJSONChanges("a.json", "", "{}");
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), testing::StartsWith("parsing before JSON: "));
  }
  try {
    DetectJSONChanges("a.json", "{}", "{");
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), testing::StartsWith("parsing after JSON: "));
  }
  // Deep nesting is a decoding error, not a stack overflow.
  std::string deep(200000, '[');
  EXPECT_THROW(DetectJSONChanges("a.json", deep, "[]"), Error);
  // Bad UTF-8 inside a string is replaced, not rejected.
  EXPECT_EQ(Flat(DetectJSONChanges("a.json", "{\"s\":\"a\xff\"}", "{\"s\":\"b\"}")),
            (Pairs{{"JSON_VALUE_CHANGED", "s"}}));
}

TEST(DetectYAMLChanges, Table) {
  // YAML rows cover yes/no kept as strings, int and float as different kinds, hex 0x50 equal to
  // decimal 80, and quoted numbers as strings. Null to value is an addition and value to null a
  // removal. A top-level list is reported at "(root)" but a top-level scalar at "". Non-string-key
  // mappings and unsigned integers are not looked into. A syntax error in a second document is not
  // reported. An anchored value is reported under every key that uses it.
  const Case cases[] = {
      {"yes/no stay strings", "enabled: yes\n", "enabled: no\n", {{"YAML_VALUE_CHANGED", "enabled"}}},
      {"yes vs true differ in kind", "enabled: yes\n", "enabled: true\n", {{"YAML_VALUE_CHANGED", "enabled"}}},
      {"int to float", "port: 80\n", "port: 80.0\n", {{"YAML_VALUE_CHANGED", "port"}}},
      {"same int in hex", "port: 0x50\n", "port: 80\n", {}},
      {"quoted number is a string", "port: '80'\n", "port: 80\n", {{"YAML_VALUE_CHANGED", "port"}}},
      {"key gets a value", "port:\n", "port: 80\n", {{"YAML_KEY_ADDED", "port"}}},
      {"key loses its value", "port: 80\n", "port: ~\n", {{"YAML_KEY_REMOVED", "port"}}},
      {"empty document is null", "", "a: 1\n", {{"YAML_KEY_ADDED", ""}}},
      {"top-level list", "- a\n- b\n", "- b\n- a\n", {{"YAML_VALUE_CHANGED", "(root)"}}},
      {"top-level scalar", "1\n", "2\n", {{"YAML_VALUE_CHANGED", ""}}},
      {"nested", "server:\n  tls:\n    port: 443\n", "server:\n  tls:\n    port: 8443\n",
       {{"YAML_VALUE_CHANGED", "server.tls.port"}}},
      {"removed then added", "b: 1\nz: 1\n", "z: 1\na: 1\n", {{"YAML_KEY_REMOVED", "b"}, {"YAML_KEY_ADDED", "a"}}},
      {"general mapping not looked into", "m:\n  1: a\n", "m:\n  1: b\n", {}},
      {"NaN equals NaN", "x: .nan\n", "x: .NaN\n", {}},
      {"unsigned above int64", "x: 18446744073709551615\n", "x: 18446744073709551614\n", {}},
      {"timestamps stay strings", "d: 2001-12-14\n", "d: 2001-12-15\n", {{"YAML_VALUE_CHANGED", "d"}}},
      {"only first document", "a: 1\n---\nb: 2\n", "a: 1\n---\nb: [\n", {}},
      {"anchors resolve", "base: &b {x: 1}\nuse: *b\n", "base: &b {x: 2}\nuse: *b\n",
       {{"YAML_VALUE_CHANGED", "base.x"}, {"YAML_VALUE_CHANGED", "use.x"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Flat(DetectYAMLChanges("cfg.yaml", c.before, c.after)), c.want) << c.name;
  }
}

TEST(DetectYAMLChanges, Errors) {
  try {
    DetectYAMLChanges("a.yaml", "a: [1\n", "a: 1\n");
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), testing::StartsWith("parsing before YAML: "));
  }
  try {
    // The duplicate is in the after version; only the "already defined" text is checked, since the
    // message also carries the line of the later key.
    DetectYAMLChanges("a.yaml", "a: 1\n", "a: 1\na: 2\n");
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("already defined"));
  }
  std::string deep;
  // 5000 nested "- " sequence levels, five times MaxDecodeDepth.
  for (int i = 0; i < 5000; ++i) deep += "- ";
  deep += "x\n";
  EXPECT_THROW(DetectYAMLChanges("a.yaml", deep, "x"), Error);
  // Nested aliases that would expand to billions of values.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Level a holds ten scalars and each next letter up to j lists the previous one ten times, so j
  // expands to 10^10 scalars. The converter's value budget has to stop this long before that.
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string p(1, char(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + p + ", *" + p + ", *" + p + ", *" + p + ", *" + p + ", *" + p +
            ", *" + p + ", *" + p + ", *" + p + ", *" + p + "]\n";
  }
  EXPECT_THROW(DetectYAMLChanges("a.yaml", bomb, "x"), Error);
}

}  // namespace
}  // namespace zov::core::detect
