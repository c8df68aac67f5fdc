/*
 * Checks how FromChangeSet turns a change set node and the nodes linked to it into a SemanticDiff,
 * with one file entry per path holding its units. The fixture makes a ChangeSet node in its
 * constructor. Each test links File, Symbol or other nodes to it by edge type with Link, then
 * reads the result through Diff, which looks the node up again and passes null when it is gone.
 * The cases pin down the file and unit actions, the unit names, and which linked nodes are left
 * out.
 */
#include "engine/diff/changeset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/test_util.h"

namespace zov::engine::diff {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

class FromChangeSetTest : public graph::testing::GraphTest {
 protected:
  // Every test starts with this change set, whose base and head must reach the diff; a test may
  // point cs_ at another one before linking.
  FromChangeSetTest() {
    cs_ = graph::InsertNodeDirect(db_, "ChangeSet", {{"base", "b0"}, {"head", "h1"}, {"n", 1}});
  }
  // Links a new node of the kind to the change set with an edge of the type.
  void Link(std::string_view type, std::string_view kind, const json& payload) {
    graph::InsertEdgeDirect(db_, cs_, type, graph::InsertNodeDirect(db_, kind, payload), "");
  }
  std::optional<SemanticDiff> Diff() {
    auto node = graph::GetNode(db_, cs_);
    return FromChangeSet(db_, node ? &*node : nullptr);
  }
  std::string cs_;
};

TEST_F(FromChangeSetTest, NoChangeSetNoDiff) {
  // Neither a null node nor a node of another kind gives a diff; a change set with nothing linked
  // still does, with its base, its head and no files.
  EXPECT_FALSE(FromChangeSet(db_, nullptr));
  auto snap = graph::GetNode(db_, graph::InsertNodeDirect(db_, "Snapshot", {{"files", json::array()}}));
  EXPECT_FALSE(FromChangeSet(db_, &*snap));

  auto d = Diff();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Base, "b0");
  EXPECT_EQ(d->Head, "h1");
  EXPECT_TRUE(d->Files.empty());
}

TEST_F(FromChangeSetTest, SymbolAndFileMeetInOneEntryInEitherOrder) {
  // The export walks MODIFIES before AFFECTS, which fixes the order met.
  for (bool symbol_first : {true, false}) {
    SCOPED_TRACE(symbol_first);
    // A fresh change set per round keeps the first round's links out of the second; its base
    // differs by round, as the n field keeps nodes apart further down.
    cs_ = graph::InsertNodeDirect(db_, "ChangeSet", {{"base", symbol_first ? "s" : "f"}});
    json file = {{"path", "a.go"}, {"lang", "go"}, {"digest", "d1"}};
    json symbol = {{"file", "a.go"}, {"fqName", "pkg.Run"}, {"kind", "function"}, {"signature", "func Run()"}};
    // The first round links the symbol by MODIFIES and the file by AFFECTS, the second the other
    // way round; either way both must merge into one entry for a.go.
    Link("MODIFIES", symbol_first ? "Symbol" : "File", symbol_first ? symbol : file);
    Link("AFFECTS", symbol_first ? "File" : "Symbol", symbol_first ? file : symbol);

    auto d = Diff();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->Files.size(), 1u);
    const FileDiff& f = d->Files[0];
    EXPECT_EQ(f.Path, "a.go");
    // A digest with no beforeDigest makes the file added, and the unit's name is the part of
    // fqName after its last dot.
    EXPECT_EQ(f.Action, "added");
    EXPECT_EQ(f.AfterHash, "d1");
    EXPECT_EQ(f.BeforeHash, "");
    EXPECT_THAT(f.Units, ElementsAre(UnitDiff{.Kind = "function",
                                              .Name = "Run",
                                              .FQName = "pkg.Run",
                                              .Action = "added",
                                              .AfterSig = "func Run()"}));
  }
}

TEST_F(FromChangeSetTest, UnitsWithoutFileNodeAndIgnoredNodes) {
  // Only this symbol names a non-empty file. The symbol with just a fileId, the one with an empty
  // file, the File without a path, and the ChangeType and Module nodes must add no entry.
  Link("MODIFIES", "Symbol",
       {{"file", "lib/x.rb"}, {"fqName", "X.a"}, {"signature", "def a"}, {"beforeSignature", "def a"}});
  Link("MODIFIES", "Symbol", {{"fileId", "abcd"}, {"fqName", "capture.Style"}, {"signature", "s"}});
  Link("MODIFIES", "Symbol", {{"file", ""}, {"fqName", "empty.File"}});
  Link("MODIFIES", "File", {{"lang", "go"}, {"digest", "no path"}});
  Link("HAS", "ChangeType", {{"category", "FILE_ADDED"}});
  Link("AFFECTS", "Module", {{"name", "X"}});

  auto d = Diff();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Files.size(), 1u);
  EXPECT_EQ(d->Files[0].Path, "lib/x.rb");
  // With no File node for lib/x.rb, the entry comes from the symbol alone: modified, with no hash.
  // Equal signatures before and after make the unit modified.
  EXPECT_EQ(d->Files[0].Action, "modified");
  EXPECT_EQ(d->Files[0].AfterHash, "");
  ASSERT_EQ(d->Files[0].Units.size(), 1u);
  EXPECT_EQ(d->Files[0].Units[0].Name, "a");
  EXPECT_EQ(d->Files[0].Units[0].Action, "modified");
}

TEST_F(FromChangeSetTest, FileActions) {
  // An action field of removed or added is taken as given; other values, such as renamed, are not.
  // Otherwise a digest without beforeDigest means added, a beforeDigest with a missing or empty
  // digest means removed, and anything else means modified, including a digest that is not a
  // string.
  struct Case {
    json payload;
    std::string action;
  } cases[] = {
      {{{"lang", "go"}, {"digest", "d"}}, "added"},  // as capture writes it
      {{{"beforeDigest", "a"}, {"digest", "b"}}, "modified"},
      {{{"beforeDigest", "a"}}, "removed"},
      {{{"beforeDigest", "a"}, {"digest", ""}}, "removed"},
      {json::object(), "modified"},
      {{{"digest", 7}}, "modified"},
      {{{"action", "removed"}, {"beforeDigest", "a"}, {"digest", "b"}}, "removed"},
      {{{"action", "added"}}, "added"},
      {{{"action", "renamed"}, {"digest", "b"}}, "added"},
  };
  int i = 0;
  for (auto& c : cases) {
    // Each case gets its own path, f0 to f8, so its entry can be found again.
    c.payload["path"] = "f" + std::to_string(i++);
    Link("MODIFIES", "File", c.payload);
  }
  auto d = Diff();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Files.size(), std::size(cases));
  for (const auto& c : cases) {
    auto it = std::find_if(d->Files.begin(), d->Files.end(),
                           [&](const FileDiff& f) { return f.Path == c.payload["path"]; });
    ASSERT_NE(it, d->Files.end());
    EXPECT_EQ(it->Action, c.action) << c.payload.dump();
  }
}

TEST_F(FromChangeSetTest, UnitActionsAndNames) {
  // changeType ADDED or REMOVED decides over the signatures. Without it, a signature alone gives
  // added, a beforeSignature alone gives removed, and both or neither give modified. The name is
  // what follows the last dot of fqName (pkg.Type.Method gives Method) and stays empty without
  // one.
  struct Case {
    json payload;
    std::string action;
    std::string name;
  } cases[] = {
      {{{"signature", "f()"}}, "added", ""},
      {{{"changeType", "ADDED"}, {"beforeSignature", "f()"}}, "added", ""},
      {{{"changeType", "REMOVED"}, {"beforeSignature", "f()"}, {"signature", "f()"}}, "removed", ""},
      {{{"changeType", "REMOVED"}}, "removed", ""},
      {{{"beforeSignature", "f()"}}, "removed", ""},
      {{{"beforeSignature", "f()"}, {"signature", "g()"}, {"changeType", "MODIFIED"}}, "modified", ""},
      {json::object(), "modified", ""},
      {{{"fqName", "pkg.Type.Method"}}, "modified", "Method"},
      {{{"fqName", "main"}}, "modified", "main"},
  };
  int i = 0;
  for (auto& c : cases) {
    c.payload["file"] = "one.go";
    c.payload["n"] = i++;  // keeps the nodes apart
    Link("MODIFIES", "Symbol", c.payload);
  }
  auto d = Diff();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Files.size(), 1u);
  ASSERT_EQ(d->Files[0].Units.size(), std::size(cases));
  for (const auto& c : cases) {
    std::string fq = c.payload.value("fqName", "");
    // Units are told apart by their signatures, change type and fqName together, a combination no
    // two cases share.
    auto it = std::find_if(d->Files[0].Units.begin(), d->Files[0].Units.end(), [&](const UnitDiff& u) {
      return u.AfterSig == c.payload.value("signature", "") && u.BeforeSig == c.payload.value("beforeSignature", "") &&
             u.ChangeType == c.payload.value("changeType", "") && u.FQName == fq;
    });
    ASSERT_NE(it, d->Files[0].Units.end()) << c.payload.dump();
    EXPECT_EQ(it->Action, c.action) << c.payload.dump();
    EXPECT_EQ(it->Name, c.name);
  }
}

}  // namespace
}  // namespace zov::engine::diff
