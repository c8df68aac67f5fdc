/*
 * Checks that node kinds and edge types hold no duplicates, that edge type names use only capital
 * letters and underscores, and that exactly three kinds get random identifiers.
 */
#include "core/graph/graph.h"

#include <set>

#include <gtest/gtest.h>

namespace zov::core::graph {
namespace {

TEST(Graph, KindsAndTypesAreDistinct) {
  EXPECT_EQ(std::set<std::string_view>(AllNodeKinds.begin(), AllNodeKinds.end()).size(), AllNodeKinds.size());
  EXPECT_EQ(std::set<std::string_view>(AllEdgeTypes.begin(), AllEdgeTypes.end()).size(), AllEdgeTypes.size());
  for (auto t : AllEdgeTypes) {
    for (char c : t) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << t;
  }
}

TEST(Graph, RandomIdentifierKinds) {
  int random = 0;
  // Each true result adds one.
  for (auto k : AllNodeKinds) random += HasRandomID(k);
  EXPECT_EQ(random, 3);
  EXPECT_TRUE(HasRandomID("Review"));
  EXPECT_FALSE(HasRandomID("File"));
}

}  // namespace
}  // namespace zov::core::graph
