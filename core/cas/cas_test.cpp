/*
 * Tests the cas module's canonical JSON encoder, node identifiers, BLAKE3 hashing and millisecond
 * clock. The encoder cases pin exact output bytes for key order, escaping, number forms, invalid
 * UTF-8 replacement and the rejection of non-finite or binary values. The hash tests check fixed
 * vectors, incremental updates, and agreement with the external b3sum program over a real
 * directory tree, skipping when b3sum cannot be launched.
 */
#include "core/cas/cas.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/subprocess.h"

namespace zov::core::cas {
namespace {

using nlohmann::json;

TEST(CanonicalJSON, WorkedExample) {
  json v = {{"b", 1}, {"a", {true, nullptr, "x<y"}}};
  std::string got = CanonicalJSON(v);
  EXPECT_EQ(got, R"({"a":[true,null,"x\u003cy"],"b":1})");
  EXPECT_EQ(got.size(), 34u);
}

TEST(CanonicalJSON, SortsKeysByBytesAtEveryDepth) {
  // ordered_json keeps insertion order, so the sorted output must come from the encoder itself:
  // uppercase keys sort before lowercase ones, and the multibyte key comes after every ASCII key.
  nlohmann::ordered_json v;
  v["ab"] = 1;
  v["a"] = 2;
  v["\xc3\xa9t\xc3\xa9"] = 3;  // non-ASCII after all ASCII
  v["B"] = {{"z", 1}, {"Z", 2}};
  v["list"] = {{{"y", 1}, {"x", 2}}, json::array()};
  v["empty"] = json::object();
  EXPECT_EQ(CanonicalJSON(v),
            "{\"B\":{\"Z\":2,\"z\":1},\"a\":2,\"ab\":1,\"empty\":{},\"list\":[{\"x\":2,\"y\":1},[]],"
            "\"\xc3\xa9t\xc3\xa9\":3}");
}

TEST(CanonicalJSON, ScalarsAndNumbers) {
  // The expected outputs show integers passing through a double: 2^53+1 and the largest uint64
  // lose low digits, and 5.0 prints as 5. Extreme magnitudes switch to exponent form, and -0 keeps
  // its sign. &, < and > are escaped, tab uses its short escape, and 0x7f stays raw.
  struct Case {
    json in;
    const char* want;
  } cases[] = {
      {json("tab\there & <now> \x7f"), "\"tab\\there \\u0026 \\u003cnow\\u003e \x7f\""},
      {json(nullptr), "null"},
      {json(5), "5"},
      {json(5.0), "5"},
      {json(9007199254740993LL), "9007199254740992"},  // 2^53 + 1 loses precision
      {json(uint64_t{18446744073709551615ULL}), "18446744073709552000"},
      {json(1734264000123LL), "1734264000123"},
      {json(1e21), "1e+21"},
      {json(1e-7), "1e-7"},
      {json(-0.0), "-0"},
      {json("bad\xff"), "\"bad\xef\xbf\xbd\""},  // replacement stands raw, not escaped
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalJSON(c.in), c.want) << c.want;
}

TEST(CanonicalJSON, KeysThatReadBackEqualKeepTheLast) {
  // Both keys end in a byte that is not valid UTF-8. Once replaced they are equal, and only the
  // later key's value, 2, survives.
  json v = {{"k\xfe", 1}, {"k\xff", 2}};
  EXPECT_EQ(CanonicalJSON(v), "{\"k\xef\xbf\xbd\":2}");
}

TEST(CanonicalJSON, NonFiniteNumbersFail) {
  json v = {{"a", {1, std::numeric_limits<double>::infinity()}}};
  try {
    CanonicalJSON(v);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.Message(), "json: unsupported value: +Inf");
  }
  EXPECT_THROW(NodeID("File", json(std::nan(""))), Error);
  EXPECT_THROW(CanonicalJSON(json::binary({1, 2})), Error);
}

TEST(NodeID, DependsOnKindAndContentNotOrder) {
  nlohmann::ordered_json a, b;
  a["path"] = "src/a.go";
  a["size"] = 5;
  b["size"] = 5.0;
  b["path"] = "src/a.go";
  // Both objects are reparsed, so they differ only in insertion order and in 5 versus 5.0, and
  // neither difference may change the identifier.
  json ja = json::parse(a.dump()), jb = json::parse(b.dump());
  EXPECT_EQ(NodeID("File", ja), NodeID("File", jb));
  EXPECT_NE(NodeID("File", ja), NodeID("Module", ja));
  EXPECT_EQ(NodeID("File", ja).size(), 32u);
  // The identifier is the digest of kind, line feed and canonical payload.
  EXPECT_EQ(NodeID("File", ja), Blake3Hash("File\n" + CanonicalJSON(ja)));
}

TEST(Blake3, KnownVectors) {
  EXPECT_EQ(Blake3HashHex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(Blake3HashHex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  Blake3Hasher h;
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(BytesToHex(h.Finalize()), Blake3HashHex("abc"));
}

// Digests of every file under a real tree agree with the b3sum program.
TEST(Blake3, MatchesB3sumOverRealTree) {
  namespace fs = std::filesystem;
  fs::path root = fs::exists("/usr/lib/python3.11") ? "/usr/lib/python3.11" : "/usr/include";
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path().string());
  }
  // Sorting before capping picks the same 3000 files on every run.
  std::sort(files.begin(), files.end());
  if (files.size() > 3000) files.resize(3000);
  ASSERT_GT(files.size(), 100u);

  size_t compared = 0;
  // Files go to b3sum in batches of 500 to bound each command line; with --no-names, each output
  // line is just a digest, in argument order.
  for (size_t start = 0; start < files.size(); start += 500) {
    std::vector<std::string> argv = {"b3sum", "--no-names"};
    size_t end = std::min(files.size(), start + 500);
    argv.insert(argv.end(), files.begin() + static_cast<long>(start), files.begin() + static_cast<long>(end));
    RunResult r;
    try {
      // Only a failure to launch skips the test; a run that starts but fails is a test error.
      r = zov::Run({.argv = argv});
    } catch (const Error& e) {
      GTEST_SKIP() << "b3sum is not available: " << e.what();
    }
    ASSERT_TRUE(r.Ok()) << r.err;
    std::istringstream lines(r.out);
    std::string want;
    for (size_t i = start; i < end; ++i) {
      ASSERT_TRUE(std::getline(lines, want));
      ASSERT_EQ(Blake3HashHex(ReadFile(files[i])), want) << files[i];
      ++compared;
    }
  }
  EXPECT_EQ(compared, files.size());
}

TEST(NowMs, IsMilliseconds) {
  int64_t now = NowMs();
  EXPECT_GT(now, 1700000000000);  // after 2023, in ms
  // A clock counting microseconds would exceed this bound, and one counting seconds would fail the
  // lower one.
  EXPECT_LT(now, 4000000000000);
}

}  // namespace
}  // namespace zov::core::cas
