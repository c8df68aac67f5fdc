// Reading Ruby "call" nodes, shared by the Ruby symbol and import
// extractors: the method name (never the receiver) and the first symbol
// argument of a declaration call such as has_many :posts. Used only inside
// this package.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/parse/syntax.h"

namespace zov::core::parse {

// The kind that a Rails-style class-body method declares ("has_many" ->
// "association"), or none for any other name.
std::optional<std::string_view> railsDSLKind(std::string_view method);

// Calls visit(child, is_receiver) for every child of a call node in order;
// is_receiver is true for the child in the call's receiver position (user in
// user.save).
template <typename Visit>
void ForEachCallChild(TSNode call, Visit&& visit) {
  if (ts_node_is_null(call) || ts_node_child_count(call) == 0) return;
  TreeCursor c(call);
  if (!ts_tree_cursor_goto_first_child(c.get())) return;
  do {
    const char* field = ts_tree_cursor_current_field_name(c.get());
    visit(c.Node(), field != nullptr && std::string_view(field) == "receiver");
  } while (ts_tree_cursor_goto_next_sibling(c.get()));
}

// The full pre-order walk of WalkPreOrder, telling visit(node, parent) each
// node's parent (a null node for root), and calling leave(node) after the
// node's subtree has been walked.
template <typename Visit, typename Leave>
void WalkWithParents(TSNode root, Visit&& visit, Leave&& leave) {
  if (ts_node_is_null(root)) return;
  std::vector<TSNode> ancestors;
  TreeCursor c(root);
  for (;;) {
    TSNode node = c.Node();
    visit(node, ancestors.empty() ? TSNode{} : ancestors.back());
    if (ts_tree_cursor_goto_first_child(c.get())) {
      ancestors.push_back(node);
      continue;
    }
    leave(node);
    while (!ts_tree_cursor_goto_next_sibling(c.get())) {
      if (!ts_tree_cursor_goto_parent(c.get())) return;
      leave(ancestors.back());
      ancestors.pop_back();
    }
  }
}

template <typename Visit>
void WalkWithParents(TSNode root, Visit&& visit) {
  WalkWithParents(root, visit, [](TSNode) {});
}

// The method name of a call: its first "identifier" child that is not the
// receiver; empty when there is none.
std::string_view rubyCallMethodName(TSNode call, std::string_view content);

// The method name and first symbol argument of a declaration call, the
// argument without its leading colon; empty parts when missing.
struct RubyDeclarationCall {
  std::string_view method;
  std::string_view argument;
};
RubyDeclarationCall readRubyDeclarationCall(TSNode call, std::string_view content);

}  // namespace zov::core::parse
