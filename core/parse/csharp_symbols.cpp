// Symbols of C# files: namespaces of both forms, class-like types, enums and
// delegates, and the methods and constructors declared directly in a type's
// body, in one pre-order walk. Types are named simply; members are qualified
// by the simple name of the type whose body declares them.
#include <optional>
#include <string>
#include <vector>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

std::string Qualified(std::string_view qualifier, std::string_view name) {
  if (qualifier.empty()) return std::string(name);
  return std::string(qualifier) + "." + std::string(name);
}

Symbol extractCSharpNamespace(TSNode node, std::string_view content) {
  std::string name;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type != "identifier" && type != "qualified_name") return true;
    name = NodeText(child, content);
    return false;
  });
  return Symbol{
      .Name = name, .Kind = std::string(KindModule), .Range = nodeRange(node), .Signature = "namespace " + name};
}

// Only the first base entry that is a plain, generic or qualified name
// counts; predefined types and bases with constructor arguments are passed
// over.
Symbol extractCSharpType(TSNode node, std::string_view content, std::string_view keyword) {
  std::string name(FirstChildText(node, "identifier", content));
  std::string_view base;
  if (std::optional<TSNode> list = FirstChildOfType(node, "base_list")) {
    ForEachChild(*list, [&](TSNode entry) {
      std::string_view type = NodeType(entry);
      if (type != "identifier" && type != "generic_name" && type != "qualified_name") return true;
      base = NodeText(entry, content);
      return false;
    });
  }
  std::string signature = std::string(keyword) + " " + name;
  if (!base.empty()) signature += " : " + std::string(base);
  return Symbol{.Name = name,
                .Kind = std::string(keyword == "interface" ? KindInterface : KindClass),
                .Range = nodeRange(node),
                .Signature = signature};
}

std::optional<Symbol> extractCSharpMethod(TSNode node, std::string_view content, std::string_view qualifier) {
  std::vector<std::string_view> identifiers;
  std::string_view return_type, params;
  bool have_return = false;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier") {
      identifiers.push_back(NodeText(child, content));
    } else if (!have_return && (type == "predefined_type" || type == "void_keyword" || type == "generic_name" ||
                                type == "qualified_name" || type == "array_type" || type == "nullable_type")) {
      return_type = NodeText(child, content);
      have_return = true;
    } else if (type == "parameter_list") {
      params = NodeText(child, content);
    }
  });
  if (identifiers.empty()) return std::nullopt;
  std::string_view name = identifiers.back();
  // A return type named by a plain identifier (a project class, a type
  // parameter) comes before the method name.
  if (!have_return && identifiers.size() >= 2) {
    return_type = identifiers.front();
    have_return = true;
  }
  std::string signature;
  if (have_return && !return_type.empty()) signature = std::string(return_type) + " ";
  signature += std::string(name) + std::string(params);
  return Symbol{.Name = Qualified(qualifier, name),
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = signature};
}

Symbol extractCSharpConstructor(TSNode node, std::string_view content, std::string_view qualifier) {
  std::string_view name = FirstChildText(node, "identifier", content);
  std::string_view params = FirstChildText(node, "parameter_list", content);
  return Symbol{.Name = Qualified(qualifier, name),
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = std::string(name) + std::string(params)};
}

void extractCSharpTypeMembers(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  std::string_view qualifier = FirstChildText(node, "identifier", content);
  std::optional<TSNode> body = FirstChildOfType(node, "declaration_list");
  if (!body) return;  // a positional record ending in ';'
  ForEachChild(*body, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "method_declaration") {
      if (std::optional<Symbol> s = extractCSharpMethod(child, content, qualifier)) out.push_back(std::move(*s));
    } else if (type == "constructor_declaration") {
      out.push_back(extractCSharpConstructor(child, content, qualifier));
    }
  });
}

// The name is the last direct identifier: a return type named by a plain
// identifier comes before it.
Symbol extractCSharpDelegate(TSNode node, std::string_view content) {
  std::string_view name, params;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier") name = NodeText(child, content);
    else if (type == "parameter_list") params = NodeText(child, content);
  });
  return Symbol{.Name = std::string(name),
                .Kind = std::string(KindType),
                .Range = nodeRange(node),
                .Signature = "delegate " + std::string(name) + std::string(params)};
}

}  // namespace

std::vector<Symbol> extractCSharpSymbols(TSNode root, std::string_view content) {
  std::vector<Symbol> out;
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "namespace_declaration" || type == "file_scoped_namespace_declaration") {
      out.push_back(extractCSharpNamespace(node, content));
    } else if (type == "class_declaration" || type == "struct_declaration" || type == "record_declaration" ||
               type == "interface_declaration") {
      std::string_view keyword = type.substr(0, type.find('_'));
      out.push_back(extractCSharpType(node, content, keyword));
      extractCSharpTypeMembers(node, content, out);
    } else if (type == "enum_declaration") {
      out.push_back(extractCSharpType(node, content, "enum"));
    } else if (type == "delegate_declaration") {
      out.push_back(extractCSharpDelegate(node, content));
    }
  });
  return out;
}

}  // namespace zov::core::parse
