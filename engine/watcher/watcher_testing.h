// Test support for the watcher: a work tree in a temp directory with its data
// directory and graph database, a capture of it, and a recorder of the
// watcher's callbacks.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/cas/cas.h"
#include "core/testutil/tempdir.h"
#include "engine/dirio/dirio.h"
#include "engine/graph/db.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"
#include "engine/ref/ref.h"
#include "engine/snapshot/snapshot.h"
#include "engine/watcher/watcher.h"

namespace zov::engine::watcher::testing {

using namespace std::chrono_literals;

// Everything the callbacks of one watcher reported.
class Recorder {
 public:
  void Attach(Watcher& w) {
    w.OnUpdate = [this](const std::string& path, const std::string& op) {
      std::lock_guard lock(mu_);
      updates_.emplace_back(path, op);
      update_times_.push_back(std::chrono::steady_clock::now());
      cv_.notify_all();
    };
    w.OnError = [this](const Error& err) {
      std::lock_guard lock(mu_);
      errors_.push_back(err.what());
      cv_.notify_all();
    };
  }

  // Waits until the update (path, op) has been reported times times; false
  // after 10 s.
  bool WaitFor(const std::string& path, const std::string& op, int times = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] {
      return std::count(updates_.begin(), updates_.end(), std::pair(path, op)) >= times;
    });
  }

  bool WaitForError() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return !errors_.empty(); });
  }

  std::vector<std::pair<std::string, std::string>> Updates() {
    std::lock_guard lock(mu_);
    return updates_;
  }
  std::vector<std::chrono::steady_clock::time_point> UpdateTimes() {
    std::lock_guard lock(mu_);
    return update_times_;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    updates_.clear();
    update_times_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> updates_;
  std::vector<std::chrono::steady_clock::time_point> update_times_;
  std::vector<std::string> errors_;
};

// A work tree with .zov/db.sqlite inside it.
class TreeTest : public ::testing::Test {
 protected:
  TreeTest()
      : root(tmp.path().string()),
        db(graph::DB::Open((std::filesystem::create_directories(tmp.path() / ".zov"), root + "/.zov/db.sqlite"),
                           root + "/.zov/objects")) {}

  ~TreeTest() override {
    if (w) w->Stop();
    w.reset();
    db.Close();
  }

  void Write(const std::string& rel, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel, std::ios::binary | std::ios::trunc) << data;
  }
  void Remove(const std::string& rel) { std::filesystem::remove_all(root + "/" + rel); }

  // Captures the tree and points snap.latest at the new snapshot, as the
  // capture command does.
  std::string Capture() {
    auto source = dirio::OpenDirectory(root);
    snapshot::Creator creator(db, nullptr);
    std::string snap = creator.CreateSnapshot(*source);
    ref::AutoRefManager(db).OnSnapshotCreated(snap);
    return snap;
  }

  // Makes the watcher (not started), its callbacks going to rec.
  Watcher& NewWatcher() {
    w = Watcher::New(root, db);
    rec.Attach(*w);
    return *w;
  }
  Watcher& StartWatcher() {
    if (!w) NewWatcher();
    w->Start();
    return *w;
  }

  // Waits until every event before it has been handled: the sentinel sorts
  // after every other path of a batch and batches run in order.
  void Settle() {
    static int n = 0;
    std::string path = "zz_settle_" + std::to_string(++n) + ".py";
    Write(path, "x = 1\n");
    ASSERT_TRUE(rec.WaitFor(path, "updated")) << path;
  }

  // Relative path -> File node of the latest snapshot.
  std::map<std::string, core::graph::Node> LatestFiles() {
    std::map<std::string, core::graph::Node> out;
    auto latest = ref::RefManager(db).Get("snap.latest");
    if (!latest) return out;
    for (const auto& e : graph::GetEdges(db, latest->TargetID, "HAS_FILE")) {
      auto node = graph::GetNode(db, e.Dst);
      EXPECT_TRUE(node.has_value());
      if (node) {
        EXPECT_TRUE(out.emplace(node->Payload["path"].get<std::string>(), *node).second) << "two nodes for a path";
      }
    }
    return out;
  }

  testutil::TempDir tmp;
  std::string root;
  graph::DB db;
  Recorder rec;
  std::unique_ptr<Watcher> w;
};

}  // namespace zov::engine::watcher::testing
