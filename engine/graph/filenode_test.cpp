/*
 * For paths with quotes, markup characters, non-ASCII bytes and a tab, checks that the directly
 * built payload text and identifier equal those the canonical writer builds from a JSON value.
 */
#include "engine/graph/filenode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cas/cas.h"

namespace zov::engine::graph {
namespace {

TEST(FileNode, IdentifierIsTheNodeIDOfItsPayload) {
  const char* paths[] = {"a.go", "dir/x \"q\" <b> & c.ts", "caf\xc3\xa9/\xe2\x80\xa8.py", "bad\xff.txt", "tab\there"};
  for (const char* path : paths) {
    nlohmann::json payload = {{"path", path}, {"lang", "go"}, {"digest", std::string(64, 'a')}};
    EXPECT_EQ(FileNodeID(path, "go", std::string(64, 'a')), core::cas::NodeID("File", payload)) << path;
    EXPECT_EQ(FilePayloadText(path, "go", std::string(64, 'a')), core::cas::CanonicalJSON(payload)) << path;
  }
}

}  // namespace
}  // namespace zov::engine::graph
