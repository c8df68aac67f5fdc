// Symbols of JavaScript and TypeScript (and of every unknown language key):
// functions, classes with their methods, and variables, read from the
// JavaScript grammar's tree in one pre-order walk.
#include <string>

#include "core/parse/extractors.h"
#include "core/parse/js_walk.h"

namespace zov::core::parse {
namespace {

// "function name(params)" with a name, "(params) => ..." without; the
// parameter text keeps its own parentheses.
std::string buildFunctionSignature(TSNode node, std::string_view content) {
  // Scans only the direct children and takes the first identifier or property_identifier as the
  // name and the first formal_parameters as the parameters. For an arrow, a bare parameter such as
  // "v" or a bare body such as "x" is an identifier child, so it becomes the name.
  std::string_view name;
  std::string_view params;
  bool have_name = false, have_params = false;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (!have_name && (type == "identifier" || type == "property_identifier")) {
      name = NodeText(child, content);
      have_name = true;
    } else if (!have_params && type == "formal_parameters") {
      params = NodeText(child, content);
      have_params = true;
    }
  });
  // For example, method m(x) gives name "m" and params "(x)", so the result is "function m(x)".
  if (!name.empty()) return "function " + std::string(name) + std::string(params);
  // The parameter text keeps its own parentheses, so "(x, y)" becomes "((x, y)) => ...". A node
  // with neither a name nor parameters, such as the bare function keyword token, gives "() =>
  // ...".
  return "(" + std::string(params) + ") => ...";
}

// The name is the first direct identifier child. When there is none, the name is empty, which is
// the case for the function keyword token that the visitor also sends here.
Symbol extractFunctionSymbol(TSNode node, std::string_view content) {
  return Symbol{.Name = std::string(FirstChildText(node, "identifier", content)),
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = buildFunctionSignature(node, content)};
}

Symbol extractClassSymbol(TSNode node, std::string_view content) {
  std::string name(FirstChildText(node, "identifier", content));
  return Symbol{.Name = name, .Kind = std::string(KindClass), .Range = nodeRange(node), .Signature = "class " + name};
}

// Emits a symbol for each method_definition directly inside class_body, named "Class.method". A
// private (#name) or computed method has no property_identifier, so its name ends in a bare dot,
// such as "P.". The methods are pushed right after the class, before the walk reaches anything
// nested inside their bodies.
void extractMethodsFromClass(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  std::optional<TSNode> body = FirstChildOfType(node, "class_body");
  if (!body) return;
  std::string_view class_name = FirstChildText(node, "identifier", content);
  ForEachChild(*body, [&](TSNode child) {
    if (NodeType(child) != "method_definition") return;
    std::string method(FirstChildText(child, "property_identifier", content));
    out.push_back(Symbol{.Name = class_name.empty() ? method : std::string(class_name) + "." + method,
                         .Kind = std::string(KindFunction),
                         .Range = nodeRange(child),
                         .Signature = buildFunctionSignature(child, content)});
  });
}

// Takes the first identifier child as the name. For a destructuring pattern such as "{ a, b } =
// opts", that identifier is "opts". A function or arrow child switches the kind to function and
// sets its signature. Otherwise the first child after "=" becomes the value.
std::optional<Symbol> extractVariableDeclarator(TSNode node, std::string_view content) {
  Symbol s{.Kind = std::string(KindVariable), .Range = nodeRange(node)};
  bool have_name = false, seen_equals = false;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier" && !have_name) {
      s.Name = NodeText(child, content);
      have_name = true;
    } else if (type == "arrow_function" || type == "function") {
      s.Kind = KindFunction;
      s.Signature = buildFunctionSignature(child, content);
    } else if (type == "=") {
      seen_equals = true;
    } else if (seen_equals && s.Kind == KindVariable && s.Value.empty()) {
      // The value is the whole trimmed node text, never shortened: a 100000-character string
      // literal is kept in full.
      s.Value = TrimSpace(NodeText(child, content));
    }
  });
  // A declarator with no direct identifier, such as "[a, b] = g()", yields no symbol.
  if (s.Name.empty()) return std::nullopt;
  // Any declarator without a function signature gets "const " plus its name, even when it was
  // declared with let or var.
  if (s.Signature.empty()) s.Signature = "const " + s.Name;
  return s;
}

// Handles each declarator of one declaration in order, so "const a = 1, b = f()" gives two
// symbols.
void extractVariableSymbols(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  ForEachChild(node, [&](TSNode child) {
    if (NodeType(child) != "variable_declarator") return;
    if (std::optional<Symbol> s = extractVariableDeclarator(child, content)) out.push_back(std::move(*s));
  });
}

}  // namespace

// Runs once per node of the pre-order walk and only inspects the node itself, since the walk
// reaches nested declarations by itself. The type "function" also matches the anonymous keyword
// token. That is why a declaration such as "function add" adds a second, unnamed symbol.
void visitSymbolNode(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  std::string_view type = NodeType(node);
  if (type == "function_declaration" || type == "function") {
    out.push_back(extractFunctionSymbol(node, content));
  } else if (type == "class_declaration") {
    out.push_back(extractClassSymbol(node, content));
    extractMethodsFromClass(node, content, out);
  } else if (type == "lexical_declaration" || type == "variable_declaration") {
    extractVariableSymbols(node, content, out);
  }
}

// The symbols come out in walk order: each class is followed by its methods, then by whatever is
// nested in their bodies.
std::vector<Symbol> extractSymbols(TSNode root, std::string_view content) {
  std::vector<Symbol> out;
  WalkPreOrder(root, [&](TSNode node) { visitSymbolNode(node, content, out); });
  return out;
}

}  // namespace zov::core::parse
