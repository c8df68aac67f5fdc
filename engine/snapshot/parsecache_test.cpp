// The parse cache: its file reads back what was stored and refuses what is
// not its own; an analysis that takes unchanged files from it writes the
// same graph as one that parses everything.
#include "engine/snapshot/parsecache.h"

#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/testutil/tempdir.h"
#include "engine/dirio/dirio.h"
#include "engine/graph/db.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {
namespace {

namespace fs = std::filesystem;

// 64 hex digits, which is the length Key accepts.
const std::string kDigest(64, 'a');

// Covers empty names, a named import whose imported name is empty, a method and a plain call, and
// a non-ASCII export, so the round trip is checked on these edge cases.
ParseResult Sample() {
  ParseResult r;
  core::parse::Symbol s{.Name = "A.m", .Kind = "function", .Range = {{1, 2}, {3, 4}}, .Signature = "m(x)"};
  r.symbols = {s, {.Name = "", .Kind = "class"}};
  r.calls.Calls = {{.CalleeName = "f", .CalleeObject = "this", .Range = {{5, 6}, {5, 9}}, .IsMethodCall = true},
                   {.CalleeName = "g"}};
  r.calls.Imports = {{.Source = "./util", .Default = "u", .Namespace = "ns",
                      .Named = {{"x", "y"}, {"z", ""}}, .IsRelative = true, .Range = {{0, 0}, {0, 20}}}};
  r.calls.Exports = {"f", "ünïcode"};
  return r;
}

TEST(ParseCache, FileReadsBackWhatWasStoredAndKeepsOnlyWhatWasUsed) {
  testutil::TempDir dir;
  ParseCache cache("prog-1");
  cache.Store(kDigest, "js", Sample());
  // This entry is stored but never looked up after the reload, so it exists to show that unused
  // entries are dropped.
  cache.Store(std::string(64, 'b'), "go", ParseResult{.outcome = ParseResult::Outcome::Binary});
  cache.Save(dir.Path());

  ParseCache again("prog-1");
  ASSERT_TRUE(again.Decode(ReadFile(dir.Path("parsecache.bin"))));
  EXPECT_EQ(again.Lookup(kDigest, "js"), Sample());
  EXPECT_EQ(again.Lookup(kDigest, "ts"), std::nullopt);  // the language is part of the key
  // The miss for "ts" does not count toward Hits.
  EXPECT_EQ(again.Hits(), 1u);

  // Only the entry looked up survives the next save.
  again.Save(dir.Path());
  ParseCache third("prog-1");
  ASSERT_TRUE(third.Decode(ReadFile(dir.Path("parsecache.bin"))));
  EXPECT_EQ(third.Size(), 1u);
  // The "go" entry was loaded into again but never looked up there, so Encode left it out.
  EXPECT_EQ(third.Lookup(std::string(64, 'b'), "go"), std::nullopt);
}

TEST(ParseCache, RefusesFilesThatAreNotItsOwn) {
  ParseCache writer("prog-1");
  writer.Store(kDigest, "js", Sample());
  const std::string good = writer.Encode();

  std::string flipped = good;
  // Flipping a byte in the middle leaves the length unchanged but breaks the checksum.
  flipped[good.size() / 2] ^= 1;
  // Each case fails a different check in Decode: identity, checksum on a shortened file, checksum
  // on changed bytes, minimum length, and magic.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"another program", "prog-2", good},
      {"torn", "prog-1", good.substr(0, good.size() - 5)},
      {"flipped bit", "prog-1", flipped},
      {"empty", "prog-1", ""},
      {"foreign", "prog-1", std::string(100, 'x')},
  };
  for (const auto& [name, identity, bytes] : cases) {
    ParseCache reader(identity);
    EXPECT_FALSE(reader.Decode(bytes)) << name;
    // A refused file must leave nothing behind that Lookup could find.
    EXPECT_EQ(reader.Lookup(kDigest, "js"), std::nullopt) << name;
  }
  ParseCache reader("prog-1");
  // The unchanged bytes are accepted, which shows that each refusal above comes from its own
  // change.
  EXPECT_TRUE(reader.Decode(good));
}

TEST(ParseCache, LoadOfAMissingOrBrokenFileIsEmpty) {
  testutil::TempDir dir;
  EXPECT_EQ(LoadParseCache(dir.Path())->Size(), 0u);
  dir.Write("parsecache.bin", "ZPRS garbage");
  // The bytes start with the magic but are shorter than the magic plus the checksum, so Decode
  // rejects them.
  EXPECT_EQ(LoadParseCache(dir.Path())->Size(), 0u);
}

// Every node and edge of a store, without creation times.
std::set<std::string> Dump(graph::DB& db) {
  std::set<std::string> out;
  // Creation times are left out so that two stores built at different moments can compare equal.
  auto nodes = db.Query("SELECT hex(id), kind, payload FROM nodes");
  while (nodes.Next()) out.insert("node " + nodes.Text(0) + " " + nodes.Text(1) + " " + nodes.Text(2));
  auto edges = db.Query("SELECT hex(src), type, hex(dst), hex(at) FROM edges");
  while (edges.Next()) {
    out.insert("edge " + edges.Text(0) + " " + edges.Text(1) + " " + edges.Text(2) + " " + edges.Text(3));
  }
  return out;
}

class IncrementalAnalysis : public ::testing::Test {
 protected:
  void Git(const std::vector<std::string>& args) {
    // Setting the user name and email on the command line lets the commit succeed on machines with
    // no git identity configured.
    std::vector<std::string> argv = {"git", "-c", "user.name=t", "-c", "user.email=t@example.com"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = zov::Run({.argv = argv, .dir = repo_.Path()});
    ASSERT_TRUE(r.Ok()) << r.err;
  }

  // Captures the working tree into db and analyses it, with parses when given.
  std::string Capture(graph::DB& db, ParseCache* parses) {
    // A null parses pointer means the analysis parses every file itself; this is how the full
    // reference store is built.
    Creator creator(db, nullptr);
    creator.Parses = parses;
    std::string snap = creator.CreateSnapshot(*dirio::OpenDirectory(repo_.Path()));
    creator.Analyze(snap, nullptr);
    return snap;
  }

  testutil::TempDir repo_{"zov-repo"};
  testutil::TempDir store_{"zov-store"};
};

TEST_F(IncrementalAnalysis, SameGraphAsAFullAnalysisAfterEdits) {
  // Real Go packages where the machine has them, beside small script files
  // whose imports and calls the edits below change.
  const fs::path go = "/usr/share/go-1.19/src/go";
  for (const char* pkg : {"token", "scanner", "ast"}) {
    // Packages that are missing are skipped, so the test still runs, with only the script files,
    // on machines without Go sources.
    if (!fs::is_directory(go / pkg)) continue;
    fs::create_directories(fs::path(repo_.Path()) / "go" / pkg);
    fs::copy(go / pkg, fs::path(repo_.Path()) / "go" / pkg, fs::copy_options::recursive);
  }
  repo_.Write("web/util.js", "export function helper(x) { return x + 1 }\nexport function other() {}\n");
  repo_.Write("web/app.js", "import { helper } from './util'\nexport function run() { return helper(2) }\n");
  repo_.Write("web/view.js", "import { helper } from './util'\nexport function show() { helper(3) }\n");
  repo_.Write("web/app.test.js", "import { run } from './app'\ntest('run', () => run())\n");
  repo_.Write("web/lib/index.js", "export function helper(x) { return x }\n");
  repo_.Write("py/mod.py", "def f():\n    return 1\n");
  repo_.Write("py/use.py", "from py.mod import f\n\ndef g():\n    return f()\n");
  repo_.Write("README.md", "# demo\n");
  Git({"init", "-q"});
  Git({"add", "-A"});
  Git({"commit", "-q", "-m", "first"});

  graph::DB cached_db = graph::DB::Open(store_.Path("cached.sqlite"), store_.Path("objects"));
  graph::DB full_db = graph::DB::Open(store_.Path("full.sqlite"), store_.Path("objects-full"));
  const std::string cache_dir = store_.Path();
  {
    auto parses = LoadParseCache(cache_dir);
    Capture(cached_db, parses.get());
    // The cache directory starts empty, so the first cached run can have no hits.
    EXPECT_EQ(parses->Hits(), 0u);
    parses->Save(cache_dir);
  }
  // The reference store is built with no cache, so any difference in the graphs comes from cached
  // parse results.
  Capture(full_db, nullptr);
  ASSERT_EQ(Dump(cached_db), Dump(full_db));

  // Added, modified and deleted files, and a changed import. Deleting
  // web/util.js moves the unchanged view.js's import to nothing and makes
  // web/lib/index.js the target of app.js's new one.
  repo_.Write("web/app.js", "import { helper } from './lib'\nexport function run() { return helper(5) }\n");
  fs::remove(fs::path(repo_.Path()) / "web/util.js");
  repo_.Write("web/extra.js", "import { run } from './app'\nexport function again() { run() }\n");
  repo_.Write("py/mod.py", "def f():\n    return 2\n\ndef h():\n    return f()\n");
  if (fs::exists(fs::path(repo_.Path()) / "go/token/position.go")) {
    std::string text = ReadFile(repo_.Path("go/token/position.go"));
    repo_.Write("go/token/position.go", text + "\nfunc zovAdded() { _ = NoPos.IsValid() }\n");
  }
  Git({"add", "-A"});
  Git({"commit", "-q", "-m", "edits"});

  size_t hits = 0;
  {
    auto parses = LoadParseCache(cache_dir);
    // The saved file must have been read back, otherwise the second run would parse everything and
    // the comparison would show nothing.
    ASSERT_GT(parses->Size(), 0u);
    Capture(cached_db, parses.get());
    // The cache of this run is not saved, since only its hit count and the resulting graph are
    // checked.
    hits = parses->Hits();
  }
  Capture(full_db, nullptr);
  // Files such as web/view.js, web/app.test.js, web/lib/index.js and py/use.py are unchanged, so
  // lookups for them are expected to hit.
  EXPECT_GT(hits, 3u);  // the unchanged files were not parsed again
  EXPECT_EQ(Dump(cached_db), Dump(full_db));
}

}  // namespace
}  // namespace zov::engine::snapshot
