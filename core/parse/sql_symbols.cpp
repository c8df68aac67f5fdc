// Symbols of SQL files: tables, views, indexes and functions created by the
// file's statements, read from the SQL grammar's tree in one pre-order walk.
#include <string>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

// The name of the first direct object reference that holds an identifier. A
// qualified reference (schema.table, db.schema.table) is named by its last
// identifier, the object's own name.
std::string sqlObjectName(TSNode node, std::string_view content) {
  std::string_view name;
  bool found = false;
  ForEachChild(node, [&](TSNode child) {
    if (NodeType(child) != "object_reference") return true;
    ForEachChild(child, [&](TSNode part) {
      if (NodeType(part) == "identifier") {
        name = NodeText(part, content);
        found = true;
      }
    });
    return !found;
  });
  return std::string(name);
}

Symbol extractSQLCreateTable(TSNode node, std::string_view content) {
  std::string name = sqlObjectName(node, content);
  std::string columns;
  ForEachChild(node, [&](TSNode defs) {
    if (NodeType(defs) != "column_definitions") return;
    ForEachChild(defs, [&](TSNode column) {
      if (NodeType(column) != "column_definition") return;
      std::optional<TSNode> id = FirstChildOfType(column, "identifier");
      if (!id) return;
      if (!columns.empty()) columns += ", ";
      columns += NodeText(*id, content);
    });
  });
  std::string signature = "CREATE TABLE " + name;
  if (!columns.empty()) signature += " (" + columns + ")";
  return Symbol{.Name = name, .Kind = std::string(KindClass), .Range = nodeRange(node), .Signature = signature};
}

// The index's own name is a direct identifier; the indexed table sits in an
// object reference and is not used.
Symbol extractSQLIndex(TSNode node, std::string_view content) {
  std::string name(FirstChildText(node, "identifier", content));
  return Symbol{
      .Name = name, .Kind = std::string(KindVariable), .Range = nodeRange(node), .Signature = "CREATE INDEX " + name};
}

Symbol extractSQLFunction(TSNode node, std::string_view content) {
  std::string name = sqlObjectName(node, content);
  std::string signature = "CREATE FUNCTION " + name;
  signature += FirstChildText(node, "function_arguments", content);
  return Symbol{.Name = name, .Kind = std::string(KindFunction), .Range = nodeRange(node), .Signature = signature};
}

Symbol extractSQLNamedObject(TSNode node, std::string_view content, std::string_view kind, std::string_view prefix) {
  std::string name = sqlObjectName(node, content);
  return Symbol{.Name = name,
                .Kind = std::string(kind),
                .Range = nodeRange(node),
                .Signature = std::string(prefix) + " " + name};
}

}  // namespace

std::vector<Symbol> extractSQLSymbols(TSNode root, std::string_view content) {
  std::vector<Symbol> out;
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "create_table") {
      out.push_back(extractSQLCreateTable(node, content));
    } else if (type == "create_view") {
      out.push_back(extractSQLNamedObject(node, content, KindClass, "CREATE VIEW"));
    } else if (type == "create_index") {
      out.push_back(extractSQLIndex(node, content));
    } else if (type == "create_function") {
      out.push_back(extractSQLFunction(node, content));
    }
  });
  return out;
}

}  // namespace zov::core::parse
