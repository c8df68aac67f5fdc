// The live graph update seen through the graph: a watcher on a captured tree.
#include <set>
#include <tuple>

#include "engine/graph/objects.h"
#include "engine/watcher/watcher_testing.h"

namespace zov::engine::watcher {
namespace {

using namespace std::chrono_literals;
using testing::TreeTest;
using EdgeKey = std::tuple<std::string, std::string, std::string>;

// Fixture over a captured tree; each test writes files, waits for the watcher's callback, then
// reads the graph directly.
class LiveTest : public TreeTest {
 protected:
  // Reads the target of the snap.latest ref, dereferenced without a check, so a test calls it only
  // after a capture has set that ref.
  std::string Latest() { return ref::RefManager(db).Get("snap.latest")->TargetID; }

  // What a snapshot shows: its files and the edges among them, and the
  // symbols defined in them.
  std::pair<std::set<std::string>, std::set<EdgeKey>> View(const std::string& snap) {
    // A snapshot's files are the destinations of its HAS_FILE edges.
    std::set<std::string> files;
    for (const auto& e : graph::GetEdges(db, snap, "HAS_FILE")) files.insert(e.Dst);
    // Edges of any type between two of those files, plus DEFINES_IN edges into them; comparing
    // this set before and after watcher activity shows whether an older snapshot was touched.
    std::set<EdgeKey> edges;
    for (const auto& f : files) {
      for (const auto& e : graph::GetAllEdgesFrom(db, f)) {
        if (files.contains(e.Dst)) edges.emplace(f, e.Type, e.Dst);
      }
      for (const auto& e : graph::GetEdgesByDst(db, "DEFINES_IN", f)) edges.emplace(e.Src, e.Type, f);
    }
    return {files, edges};
  }

  // Scans the src node's edges of one type for dst.
  bool HasEdge(const std::string& src, const std::string& type, const std::string& dst) {
    for (const auto& e : graph::GetEdges(db, src, type)) {
      if (e.Dst == dst) return true;
    }
    return false;
  }
};

// With no snap.latest, handleCreateOrModify returns before writing any node or calling back, so a
// fixed sleep stands in for an event that never comes.
TEST_F(LiveTest, WithoutALatestSnapshotNothingChanges) {
  StartWatcher();
  Write("app/util.py", "def helper():\n    pass\n");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(rec.Updates().empty());
  EXPECT_TRUE(w->GetActivity().empty());
  EXPECT_TRUE(graph::GetNodesByKind(db, "File").empty());
}

// Only main.py is captured; util.py is new, so the first write takes the "created" path, and the
// second takes "modified".
TEST_F(LiveTest, NewFileIsCreatedThenModified) {
  Write("app/main.py", "def main():\n    pass\n");
  std::string snap = Capture();
  StartWatcher();
  const std::string v1 = "def helper():\n    return 1\n";
  Write("app/util.py", v1);
  ASSERT_TRUE(rec.WaitFor("app/util.py", "updated"));
  auto files = LatestFiles();
  ASSERT_EQ(files.count("app/util.py"), 1u);
  core::graph::Node first = files.at("app/util.py");
  // The .py extension maps to the parser code "py".
  EXPECT_EQ(first.Payload["lang"], "py");
  EXPECT_EQ(first.Payload["digest"], core::cas::Blake3HashHex(v1));
  // The content is written as an object before the File node is linked.
  EXPECT_EQ(graph::ReadObject(db, first.Payload["digest"].get<std::string>()), v1) << "object stored";
  auto has_file = graph::GetEdgesByDst(db, "HAS_FILE", first.ID);
  ASSERT_EQ(has_file.size(), 1u);
  // The HAS_FILE edge comes from the latest snapshot and is stamped with it as well.
  EXPECT_EQ(has_file[0].Src, snap);
  EXPECT_EQ(has_file[0].At, snap);
  auto defs = graph::GetEdgesByDst(db, "DEFINES_IN", first.ID);
  ASSERT_EQ(defs.size(), 1u);
  auto sym = graph::GetNode(db, defs[0].Src);
  EXPECT_EQ(sym->Payload["fqName"], "helper");
  // Symbol rows start at zero: def helper() is on the first line.
  EXPECT_EQ(sym->Payload["range"]["startLine"], 0);
  ASSERT_EQ(w->GetActivity().size(), 1u);
  EXPECT_EQ(w->GetActivity()[0].Operation, "created");

  rec.Clear();
  Write("app/util.py", "def helper():\n    return 2\n");
  ASSERT_TRUE(rec.WaitFor("app/util.py", "updated"));
  EXPECT_EQ(w->GetActivity().back().Operation, "modified");
  files = LatestFiles();
  // A new digest gives a new content-addressed File node, and the old node's only HAS_FILE edge is
  // dropped.
  EXPECT_NE(files.at("app/util.py").ID, first.ID);
  EXPECT_EQ(files.count("app/main.py"), 1u);
  EXPECT_TRUE(graph::GetEdgesByDst(db, "HAS_FILE", first.ID).empty());
}

TEST_F(LiveTest, FileSizeLimit) {
  Write("app/main.py", "x = 1\n");
  Capture();
  StartWatcher();
  // 6 + 511,994 = 512,000 bytes; the next file is one byte more.
  std::string big = "x = 1\n" + std::string(512'000 - 6, '#');
  Write("app/limit.py", big);
  Write("app/over.py", big + "#");
  Settle();
  auto files = LatestFiles();
  EXPECT_EQ(files.count("app/limit.py"), 1u) << "512,000 bytes are analysed";
  EXPECT_EQ(files.count("app/over.py"), 0u) << "512,001 bytes are skipped";
}

TEST_F(LiveTest, RemovingATrackedFileTakesItOutOfTheLatestSnapshotOnly) {
  Write("README.md", "# readme\n");
  Write("app/main.py", "def main():\n    pass\n");
  std::string snap = Capture();
  std::string readme = LatestFiles().at("README.md").ID;
  StartWatcher();
  Remove("README.md");
  ASSERT_TRUE(rec.WaitFor("README.md", "delete"));
  EXPECT_EQ(LatestFiles().count("README.md"), 0u);
  // Deleting removes only the HAS_FILE edge; the File node stays.
  EXPECT_TRUE(graph::HasNode(db, readme)) << "the node stays for history";
  EXPECT_EQ(w->GetActivity().back().Path, "README.md");
  EXPECT_EQ(w->GetActivity().back().Operation, "deleted");
  // A file the snapshot never held: no activity, no callback.
  rec.Clear();
  // .md has no parser language, so this write stops before any File node is made.
  Write("notes.md", "x\n");
  Remove("notes.md");
  Settle();
  EXPECT_EQ(rec.Updates().size(), 1u);
}

// The first util.ts write puts save and load into the export map. obj.save reduces to the base
// name save, which maps to util.ts. self.ts calls run, an export of its own path that it does not
// import, so that call is skipped.
TEST_F(LiveTest, ImportsAndCallsLinkFilesOfTheLatestSnapshot) {
  Write("web/util.ts", "export function save() {}\n");
  Write("web/app.ts", "export const x = 1;\n");
  Capture();
  StartWatcher();
  Write("web/util.ts", "export function save() {}\nexport function load() {}\n");
  ASSERT_TRUE(rec.WaitFor("web/util.ts", "updated"));
  Write("web/app.ts", "import { load } from './util';\nconst obj = {};\nobj.save();\n");
  Write("web/self.ts", "export function run() {}\nrun();\n");
  ASSERT_TRUE(rec.WaitFor("web/app.ts", "updated"));
  ASSERT_TRUE(rec.WaitFor("web/self.ts", "updated"));
  auto files = LatestFiles();
  std::string util = files.at("web/util.ts").ID, app = files.at("web/app.ts").ID, self = files.at("web/self.ts").ID;
  // './util' from web/app.ts resolves to web/util.ts by adding the .ts suffix.
  EXPECT_TRUE(HasEdge(app, "IMPORTS", util));
  EXPECT_TRUE(HasEdge(app, "CALLS", util)) << "obj.save names what util.ts exports";
  EXPECT_TRUE(graph::GetEdges(db, self, "CALLS").empty()) << "a call to its own export";
  // Each edge the watcher writes carries the latest snapshot as its At.
  for (const auto& e : graph::GetEdges(db, app, "IMPORTS")) EXPECT_EQ(e.At, Latest());

  // util.ts changes again: app.ts still imports it in the latest snapshot.
  rec.Clear();
  Write("web/util.ts", "export function save() {}\nexport function load() { return 1; }\n");
  ASSERT_TRUE(rec.WaitFor("web/util.ts", "updated"));
  // The old util node was held only by the latest snapshot, so app.ts's IMPORTS and CALLS edges
  // into it are copied onto the new node.
  std::string util2 = LatestFiles().at("web/util.ts").ID;
  EXPECT_NE(util2, util);
  EXPECT_TRUE(HasEdge(app, "IMPORTS", util2));
  EXPECT_TRUE(HasEdge(app, "CALLS", util2));
}

// Two captures hold the same File nodes. The hand-made edges stand in for what an analysis of the
// older snapshot would hold. The watcher must leave every one of them as it is, while it changes,
// adds and removes files in the latest snapshot.
TEST_F(LiveTest, OlderSnapshotsKeepTheirFilesAndEdges) {
  Write("web/util.ts", "export function save() {}\n");
  Write("web/app.ts", "import { save } from './util';\nsave();\n");
  Write("docs/a.md", "a\n");
  std::string older = Capture();
  Write("docs/b.md", "b\n");
  Capture();  // shares every File node of the older one
  // The edges an analysis gives the shared nodes.
  auto files = LatestFiles();
  std::string util = files.at("web/util.ts").ID, app = files.at("web/app.ts").ID;
  std::string save = graph::InsertNodeDirect(db, "Symbol", {{"fqName", "save"}, {"kind", "function"}});
  graph::InsertEdgeDirect(db, save, "DEFINES_IN", util, older);
  graph::InsertEdgeDirect(db, app, "IMPORTS", util, older);
  graph::InsertEdgeDirect(db, app, "CALLS", util, save);
  auto before = View(older);
  // One DEFINES_IN, one IMPORTS and one CALLS edge.
  ASSERT_EQ(before.second.size(), 3u);
  StartWatcher();
  Write("web/util.ts", "export function save() { return 1; }\n");
  Write("web/app.ts", "import { save } from './util';\n");
  Write("web/new.ts", "import { save } from './util';\nsave();\n");
  Remove("docs/a.md");
  // Waiting for the last event, then settling, lets the three earlier writes finish too.
  ASSERT_TRUE(rec.WaitFor("docs/a.md", "delete"));
  Settle();
  EXPECT_EQ(View(older), before);
  auto latest = LatestFiles();
  EXPECT_EQ(latest.count("docs/a.md"), 0u);
  EXPECT_EQ(latest.count("web/new.ts"), 1u);
  // The new app.ts only imports util.ts; with no call site, it gets no CALLS edge.
  EXPECT_FALSE(HasEdge(latest.at("web/app.ts").ID, "CALLS", latest.at("web/util.ts").ID));
  EXPECT_TRUE(HasEdge(latest.at("web/new.ts").ID, "CALLS", latest.at("web/util.ts").ID));
}

// The content matches the capture, so the File node's ID is unchanged. The first write still adds
// the symbol edges that the capture did not write. The second write rebuilds the same edges, so
// the diff between before and after is empty.
TEST_F(LiveTest, UnchangedContentAddsNoEdgeDelta) {
  Write("web/util.ts", "export function save() {}\n");
  Capture();
  // The callback is set before Start so that the first event is already tracked.
  NewWatcher().TickInterval = 100ms;
  std::mutex mu;
  std::vector<std::string> delta_files;
  // The callback runs on the watcher's thread, so the list is guarded.
  w->OnEdgeDeltas = [&](const std::string&, const std::vector<EdgeUpdate>& updates) {
    std::lock_guard lock(mu);
    for (const auto& u : updates) delta_files.push_back(u.File);
  };
  w->Start();
  Write("web/util.ts", "export function save() {}\n");
  ASSERT_TRUE(rec.WaitFor("web/util.ts", "updated"));
  EXPECT_EQ(w->GetActivity().back().Operation, "modified");
  rec.Clear();
  Write("web/util.ts", "export function save() {}\n");  // now the watcher's symbols are in place
  ASSERT_TRUE(rec.WaitFor("web/util.ts", "updated"));
  // Gives a late delta time to arrive before counting.
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(std::count(delta_files.begin(), delta_files.end(), "web/util.ts"), 1) << "only the first added edges";
}

// After a second capture moves snap.latest, FillMaps reloads its maps from the new snapshot, so
// the next write replaces that snapshot's node for the path.
TEST_F(LiveTest, FollowsANewCapture) {
  Write("app/main.py", "def main():\n    pass\n");
  Capture();
  StartWatcher();
  Write("app/main.py", "def main():\n    return 1\n");
  ASSERT_TRUE(rec.WaitFor("app/main.py", "updated"));
  std::string newer = Capture();
  rec.Clear();
  Write("app/main.py", "def main():\n    return 2\n");
  ASSERT_TRUE(rec.WaitFor("app/main.py", "updated"));
  EXPECT_EQ(Latest(), newer);
  auto files = LatestFiles();  // fails on two nodes for one path
  EXPECT_EQ(files.at("app/main.py").Payload["digest"], core::cas::Blake3HashHex("def main():\n    return 2\n"));
  Remove("app/main.py");
  ASSERT_TRUE(rec.WaitFor("app/main.py", "delete"));
  // main.py was the only file, so the latest snapshot is left empty.
  EXPECT_TRUE(LatestFiles().empty());
}

}  // namespace
}  // namespace zov::engine::watcher
