// Symbols of Python: classes with their methods, functions at any depth, and
// public module-level assignments, read from the Python grammar's tree in
// one pre-order walk.
#include <string>
#include <unordered_set>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

// "def name(params)", always with the bare name; the symbol's name is
// qualified when a class name is given.
Symbol extractPythonFunction(TSNode node, std::string_view content, std::string_view class_name) {
  std::string_view name, params;
  bool have_name = false, have_params = false;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (!have_name && type == "identifier") {
      name = NodeText(child, content);
      have_name = true;
    } else if (!have_params && type == "parameters") {
      params = NodeText(child, content);
      have_params = true;
    }
  });
  std::string bare(name);
  return Symbol{.Name = class_name.empty() ? bare : std::string(class_name) + "." + bare,
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = "def " + bare + std::string(params)};
}

// "class Name" followed directly by the bases with their parentheses.
Symbol extractPythonClass(TSNode node, std::string_view content) {
  std::string name(FirstChildText(node, "identifier", content));
  return Symbol{.Name = name,
                .Kind = std::string(KindClass),
                .Range = nodeRange(node),
                .Signature = "class " + name + std::string(FirstChildText(node, "argument_list", content))};
}

// The class body's own function definitions, qualified by the class name;
// decorated methods are not direct children and are left to the walk.
void extractPythonMethods(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  std::string_view class_name = FirstChildText(node, "identifier", content);
  std::optional<TSNode> body = FirstChildOfType(node, "block");
  if (!body) return;
  ForEachChild(*body, [&](TSNode child) {
    if (NodeType(child) == "function_definition") out.push_back(extractPythonFunction(child, content, class_name));
  });
}

bool IsPublicName(std::string_view name) { return !name.empty() && name[0] != '_'; }

// The public names bound by a module-level assignment. Only the target (the
// first child) names symbols: an attribute, subscript or list pattern target
// binds no module name, and the right-hand side never does.
void extractPythonAssignment(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  Range range = nodeRange(node);
  auto add = [&](std::string_view name) {
    if (!IsPublicName(name)) return;
    out.push_back(
        Symbol{.Name = std::string(name), .Kind = std::string(KindVariable), .Range = range, .Signature = std::string(name)});
  };
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "comment") return true;
    if (type == "identifier") {
      add(NodeText(child, content));
    } else if (type == "pattern_list" || type == "tuple_pattern") {
      ForEachChild(child, [&](TSNode item) {
        if (NodeType(item) == "identifier") add(NodeText(item, content));
      });
    }
    return false;
  });
}

}  // namespace

std::vector<Symbol> extractPythonSymbols(TSNode root, std::string_view content) {
  // Assignments of the module's own statements; found from the root down, so
  // the walk needs no parent links.
  std::unordered_set<const void*> module_level;
  if (NodeType(root) == "module") {
    ForEachChild(root, [&](TSNode stmt) {
      if (NodeType(stmt) != "expression_statement") return;
      ForEachChild(stmt, [&](TSNode child) {
        if (NodeType(child) == "assignment") module_level.insert(child.id);
      });
    });
  }

  std::vector<Symbol> out;
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "class_definition") {
      out.push_back(extractPythonClass(node, content));
      extractPythonMethods(node, content, out);
    } else if (type == "function_definition") {
      out.push_back(extractPythonFunction(node, content, {}));
    } else if (type == "assignment" && module_level.count(node.id)) {
      extractPythonAssignment(node, content, out);
    }
  });
  return out;
}

}  // namespace zov::core::parse
