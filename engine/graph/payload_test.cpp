#include "engine/graph/payload.h"

#include <gtest/gtest.h>

namespace zov::engine::graph {
namespace {

TEST(PayloadTexts, ReadsTopLevelTextsAsTheJSONReaderDoes) {
  struct Case {
    const char* text;
    const char* path;
    const char* digest;
  };
  const Case cases[] = {
      {R"({"digest":"d1","lang":"go","path":"a/b.go"})", "a/b.go", "d1"},
      {R"( { "path" : "x" , "digest" : "y" } )", "x", "y"},
      // Escapes decode; a surrogate pair is one character.
      {R"({"path":"q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","digest":"z"})", "q\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80", "z"},
      // Nested values and other keys are skipped, also ones named like ours.
      {R"({"meta":{"path":"no","list":[1,{"digest":"no"},"]"]},"n":-1.5e3,"t":true,"path":"yes","digest":null})",
       "yes", ""},
      // Not text, missing, repeated (the first counts).
      {R"({"path":5,"digest":["d"]})", "", ""},
      {R"({})", "", ""},
      {R"({"path":"first","path":"second","digest":"d"})", "first", "d"},
      // Malformed or not an object: nothing.
      {R"({"path":"a","digest":"b")", "", ""},
      {R"({"path":"a\x"})", "", ""},
      {R"(["path","a"])", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string out[2] = {"stale", "stale"};
    PayloadTexts(c.text, {"path", "digest"}, out);
    EXPECT_EQ(out[0], c.path) << c.text;
    EXPECT_EQ(out[1], c.digest) << c.text;
  }
}

}  // namespace
}  // namespace zov::engine::graph
