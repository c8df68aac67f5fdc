/*
 * Checks the JSON writers: number forms against fixed expectations and against a running node,
 * string escaping, and the indented and compact layouts of an ordered value.
 */
#include "core/base/json.h"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/subprocess.h"

namespace zov {
namespace {

std::string Num(double d) {
  std::string s;
  AppendJSONNumber(s, d);
  return s;
}

std::string Str(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

TEST(JSONNumber, ECMAScriptForms) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1, "1"},
      {5.0, "5"},
      {0.5, "0.5"},
      {-0.0, "-0"},
      {0, "0"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {-1.25e30, "-1.25e+30"},
      {1734264000123, "1734264000123"},  // a millisecond time stamp
      {9007199254740993.0, "9007199254740992"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
  };
  for (const auto& c : cases) EXPECT_EQ(Num(c.in), c.want) << c.want;
}

TEST(JSONNumber, NonFiniteHasNoForm) {
  // NaN and both infinities must throw rather than produce any text.
  for (double d : {std::nan(""), double(INFINITY), -double(INFINITY)}) EXPECT_THROW(Num(d), Error);
}

// Random doubles (integers, fractions, tiny, huge, subnormal) against the
// Number-to-String of a real ECMAScript engine.
TEST(JSONNumber, MatchesNode) {
  // A fixed seed gives the same values on every run.
  std::mt19937_64 rng(20261215);
  std::vector<double> values;
  for (int i = 0; i < 400; ++i) {
    double d;
    // Five families in turn: raw bit patterns, shifted integers, small integers scaled by powers
    // of two, subnormals, and powers of ten times a small factor.
    switch (i % 5) {
      case 0: d = std::bit_cast<double>(rng()); break;                   // any bit pattern
      case 1: d = static_cast<double>(static_cast<int64_t>(rng()) >> (rng() % 60)); break;
      case 2: d = std::ldexp(static_cast<double>(rng() % 1000000), -static_cast<int>(rng() % 80)); break;
      // Clearing the sign and exponent bits leaves a positive subnormal, or zero.
      case 3: d = std::bit_cast<double>(rng() & 0x000fffffffffffffULL); break;  // subnormal
      default: d = std::pow(10.0, static_cast<double>(rng() % 60) - 30) * static_cast<double>(rng() % 997); break;
    }
    // Raw patterns can be NaN or infinite and masks or factors can give zero; these are dropped
    // and the loop goes on.
    if (!std::isfinite(d) || d == 0) continue;
    values.push_back(d);
  }
  std::ostringstream input;
  // Each value is passed as its bit pattern in hex, so no decimal rounding happens on the way to
  // node.
  for (double d : values) input << std::hex << std::bit_cast<uint64_t>(d) << "\n";
  // The script rebuilds each double from its bits in big-endian order and prints JSON.stringify of
  // it, one line per input.
  const char* script =
      "const lines=require('fs').readFileSync(0,'utf8').trim().split('\\n');"
      "const b=Buffer.alloc(8);"
      "for(const l of lines){b.writeBigUInt64BE(BigInt('0x'+l));console.log(JSON.stringify(b.readDoubleBE(0)));}";
  RunResult r;
  try {
    r = zov::Run({.argv = {"node", "-e", script}, .input = input.str()});
  } catch (const Error& e) {
    // When Run throws, for example because node cannot be started, the test is skipped rather than
    // failed.
    GTEST_SKIP() << "node is not available: " << e.what();
  }
  ASSERT_TRUE(r.Ok()) << r.err;
  std::istringstream lines(r.out);
  std::string want;
  size_t checked = 0;
  for (double d : values) {
    ASSERT_TRUE(std::getline(lines, want));
    // Output lines pair with the values in order; a missing line fails the assertion above.
    EXPECT_EQ(Num(d), want) << std::hexfloat << d;
    ++checked;
  }
  // Makes sure that more than 300 of the 400 draws were actually compared.
  EXPECT_GT(checked, 300u);
}

TEST(JSONString, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"x<y>&z", R"("x\u003cy\u003e\u0026z")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x1b\x01\x7f", "\"\\u001b\\u0001\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"a\xffz", "\"a\xef\xbf\xbdz\""},
      {std::string("\0", 1), R"("\u0000")"},
      {"", R"("")"},
      {"plain/path-1.go", R"("plain/path-1.go")"},
      {"<a>b\nc&", R"("\u003ca\u003eb\nc\u0026")"},
      {"ab\xc3\xa9" "cd\xe2\x80\xa8" "ef\xc3", "\"ab\xc3\xa9" "cd\\u2028ef\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.want) << c.in;
}

TEST(IndentedJSON, GoLayoutInGivenKeyOrder) {
  nlohmann::ordered_json v = {
      {"z", 1},
      {"a", {{"list", {1, 2.5, "s"}}, {"empty", nlohmann::ordered_json::object()}}},
      {"none", nullptr},
      {"arr", nlohmann::ordered_json::array()},
      {"big", uint64_t{18446744073709551615ULL}},
      {"html", "<b>"},
  };
  // Keys keep their insertion order because the value is ordered_json, and the uint64 maximum is
  // written exactly.
  EXPECT_EQ(IndentedJSON(v),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      \"s\"\n"
            "    ],\n"
            "    \"empty\": {}\n"
            "  },\n"
            "  \"none\": null,\n"
            "  \"arr\": [],\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"html\": \"\\u003cb\\u003e\"\n"
            "}");
  EXPECT_EQ(CompactJSON(v),
            R"({"z":1,"a":{"list":[1,2.5,"s"],"empty":{}},"none":null,"arr":[],"big":18446744073709551615,"html":"\u003cb\u003e"})");
  // A NaN held in a value throws through AppendJSONNumber.
  EXPECT_THROW(IndentedJSON(nlohmann::json(std::nan(""))), Error);
}

}  // namespace
}  // namespace zov
