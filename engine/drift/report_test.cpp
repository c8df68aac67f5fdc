/*
 * Checks key order and omissions of the report JSON in compact form for a minimal and a fully
 * filled report.
 */
#include "engine/drift/report.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace zov::engine::drift {
namespace {

TEST(ReportJSON, KeyOrderAndOmissions) {
  // With only relationship and gitHead set, behind and ahead still appear as zeros while the empty
  // texts and zero time are left out.
  EXPECT_EQ(CompactJSON(ToJSON(Report{.Relationship = "in-sync", .GitHead = "abc"})),
            R"({"relationship":"in-sync","gitHead":"abc","behind":0,"ahead":0})");
  Report full{.Relationship = "behind", .GraphState = "stale", .GraphRef = "snap.latest", .GitHead = "abc",
              .GitRef = "main", .Behind = 2, .Ahead = 1, .OldestUnprocessedUnix = 1700000000};
  EXPECT_EQ(CompactJSON(ToJSON(full)),
            R"({"relationship":"behind","graphState":"stale","graphRef":"snap.latest","gitHead":"abc",)"
            R"("gitRef":"main","behind":2,"ahead":1,"oldestUnprocessedUnix":1700000000})");
}

}  // namespace
}  // namespace zov::engine::drift
