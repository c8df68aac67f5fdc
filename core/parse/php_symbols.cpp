// Symbols of PHP files: namespaces, classes, traits, interfaces, free
// functions and the methods of classes and traits, in one pre-order walk.
// Names are never qualified by the namespace.
#include <string>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

// "function name(params)" with the bare name; the symbol's name carries the
// owner ("User::save") when there is one.
Symbol extractPHPFunction(TSNode node, std::string_view content, std::string_view owner) {
  std::string_view name, params;
  // Only the first name child and the first formal_parameters child are read; if one is missing,
  // its view stays empty.
  bool have_name = false, have_params = false;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (!have_name && type == "name") {
      name = NodeText(child, content);
      have_name = true;
    } else if (!have_params && type == "formal_parameters") {
      params = NodeText(child, content);
      have_params = true;
    }
  });
  // With owner "User" and name "save" the symbol is "User::save", while the signature keeps the
  // bare "save".
  std::string full = owner.empty() ? std::string(name) : std::string(owner) + "::" + std::string(name);
  return Symbol{.Name = full,
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = "function " + std::string(name) + std::string(params)};
}

Symbol extractPHPClass(TSNode node, std::string_view content) {
  std::string_view name, base;
  bool have_name = false, have_base = false;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (!have_name && type == "name") {
      name = NodeText(child, content);
      have_name = true;
    } else if (!have_base && type == "base_clause") {
      // The base is the name or qualified_name child of the first base_clause, kept as written, so
      // a leading backslash survives; implemented interfaces are not part of it.
      ForEachChild(child, [&](TSNode b) {
        std::string_view bt = NodeType(b);
        if (bt != "name" && bt != "qualified_name") return true;
        base = NodeText(b, content);
        have_base = true;
        return false;
      });
    }
  });
  std::string signature = "class " + std::string(name);
  // Without a base the signature is just "class Name".
  if (!base.empty()) signature += " extends " + std::string(base);
  return Symbol{
      .Name = std::string(name), .Kind = std::string(KindClass), .Range = nodeRange(node), .Signature = signature};
}

Symbol extractPHPTrait(TSNode node, std::string_view content) {
  std::string name(FirstChildText(node, "name", content));
  // Traits share the class kind, and only the signature says "trait".
  return Symbol{.Name = name, .Kind = std::string(KindClass), .Range = nodeRange(node), .Signature = "trait " + name};
}

Symbol extractPHPInterface(TSNode node, std::string_view content) {
  std::string name(FirstChildText(node, "name", content));
  return Symbol{
      .Name = name, .Kind = std::string(KindInterface), .Range = nodeRange(node), .Signature = "interface " + name};
}

Symbol extractPHPNamespace(TSNode node, std::string_view content) {
  std::string name;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    // A braced global namespace has no name child, so the symbol keeps an empty name and the
    // signature "namespace ".
    if (type != "namespace_name" && type != "name") return true;
    name = NodeText(child, content);
    return false;
  });
  return Symbol{
      .Name = name, .Kind = std::string(KindModule), .Range = nodeRange(node), .Signature = "namespace " + name};
}

void extractPHPClassMembers(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  // Only direct method_declaration children of the body are listed, with the first name child as
  // owner; functions nested inside a method are left to the walk.
  std::string_view owner = FirstChildText(node, "name", content);
  std::optional<TSNode> body = FirstChildOfType(node, "declaration_list");
  if (!body) return;
  ForEachChild(*body, [&](TSNode child) {
    if (NodeType(child) == "method_declaration") out.push_back(extractPHPFunction(child, content, owner));
  });
}

}  // namespace

// Members are appended right after their class, before the pre-order walk enters the body, so a
// function nested in a method comes after all methods. The walk does not match method_declaration,
// so each method is listed once; interface methods, enums and anonymous classes give no symbols.
std::vector<Symbol> extractPHPSymbols(TSNode root, std::string_view content) {
  std::vector<Symbol> out;
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "namespace_definition") {
      out.push_back(extractPHPNamespace(node, content));
    } else if (type == "class_declaration") {
      out.push_back(extractPHPClass(node, content));
      extractPHPClassMembers(node, content, out);
    } else if (type == "trait_declaration") {
      out.push_back(extractPHPTrait(node, content));
      extractPHPClassMembers(node, content, out);
    } else if (type == "interface_declaration") {
      out.push_back(extractPHPInterface(node, content));
    } else if (type == "function_definition") {
      // Free functions are found at any depth, including inside if blocks and methods, and get no
      // owner.
      out.push_back(extractPHPFunction(node, content, ""));
    }
  });
  return out;
}

}  // namespace zov::core::parse
