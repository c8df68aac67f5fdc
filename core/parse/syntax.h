// The vocabulary shared by everything that reads a tree-sitter syntax tree:
// node text, children, the full pre-order walk and node ranges.
//
// Every walk here runs on a TSTreeCursor with the cursor's own stack, never
// on the C stack per tree level, so deeply nested or minified input cannot
// overflow it; and children are stepped with the cursor, never fetched with
// ts_node_child(n, i) in a loop or found through ts_node_parent, which both
// search from further up the tree on every call.
//
//   WalkPreOrder(root, [&](TSNode n) {
//     if (NodeType(n) == "call_expression") calls.push_back(NodeText(n, content));
//   });
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>
#include <tree_sitter/api.h>

#include "core/base/trim.h"

namespace zov::core::parse {

// A position in a file: rows count lines from 0, columns count bytes from the
// start of the line from 0 (tree-sitter points, not characters).
struct Point {
  int64_t Row = 0;
  int64_t Column = 0;
  auto operator<=>(const Point&) const = default;
};

// The extent of a syntax node; End is the position just past its last byte.
// JSON: {"start": [row, column], "end": [row, column]}.
struct Range {
  Point Start;
  Point End;
  auto operator<=>(const Range&) const = default;
};

// The node's start and end points.
Range nodeRange(TSNode node);

// The node type: a named node's type ("identifier") or an anonymous token's
// text ("(", "function"). Empty for a null node.
std::string_view NodeType(TSNode node);

// The bytes of content from the node's start byte to its end byte,
// unchanged; cut to content when the node lies (partly) outside it.
std::string_view NodeText(TSNode node, std::string_view content);

// Unicode-aware trimming, as everywhere else.
using ::zov::TrimSpace;

// A tree cursor that is deleted with its scope.
class TreeCursor {
 public:
  explicit TreeCursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  ~TreeCursor() { ts_tree_cursor_delete(&cursor_); }
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;

  TSTreeCursor* get() { return &cursor_; }
  TSNode Node() const { return ts_tree_cursor_current_node(&cursor_); }

 private:
  TSTreeCursor cursor_;
};

// Calls visit(child) for every child of node, named nodes and anonymous
// tokens alike, in source order. When visit returns bool, false stops.
template <typename Visit>
void ForEachChild(TSNode node, Visit&& visit) {
  if (ts_node_is_null(node) || ts_node_child_count(node) == 0) return;
  TreeCursor c(node);
  if (!ts_tree_cursor_goto_first_child(c.get())) return;
  do {
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, TSNode>, bool>) {
      if (!visit(c.Node())) return;
    } else {
      visit(c.Node());
    }
  } while (ts_tree_cursor_goto_next_sibling(c.get()));
}

// The first child whose type equals type, if any.
std::optional<TSNode> FirstChildOfType(TSNode node, std::string_view type);

// The text of the first child of the given type; empty when there is none.
std::string_view FirstChildText(TSNode node, std::string_view type, std::string_view content);

// The full pre-order walk of the subtree at root: every node, named nodes and
// anonymous tokens alike, parent before children, children in source order.
// When visit returns bool, false skips the children of that node (the walk
// goes on with its next sibling); a void visit walks everything.
template <typename Visit>
void WalkPreOrder(TSNode root, Visit&& visit) {
  if (ts_node_is_null(root)) return;
  TreeCursor c(root);
  for (;;) {
    bool descend = true;
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, TSNode>, bool>) {
      descend = visit(c.Node());
    } else {
      visit(c.Node());
    }
    if (descend && ts_tree_cursor_goto_first_child(c.get())) continue;
    while (!ts_tree_cursor_goto_next_sibling(c.get())) {
      if (!ts_tree_cursor_goto_parent(c.get())) return;
    }
  }
}

nlohmann::ordered_json ToJSON(const Range& r);
// Throws zov::Error when j is not {"start": [r, c], "end": [r, c]}.
Range RangeFromJSON(const nlohmann::json& j);

}  // namespace zov::core::parse
