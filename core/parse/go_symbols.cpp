// Symbols of Go: functions, methods named by their receiver type, declared
// types, and the names of var and const specs, read from the Go grammar's
// tree in one pre-order walk.
#include <string>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

// Result types that a function's or method's head names; other forms (array,
// function, generic, struct, interface) leave the result empty.
bool IsGoResultType(std::string_view type) {
  // Also the base set of IsGoSpecType, so adding a form here widens both result types and spec
  // types.
  return type == "type_identifier" || type == "qualified_type" || type == "pointer_type" || type == "slice_type" ||
         type == "map_type" || type == "channel_type";
}

// The types a var or const spec may declare.
bool IsGoSpecType(std::string_view type) {
  // A type text taken through this set also decides the spec's kind in extractGoVarSpec, where any
  // text starting with "func" makes a function.
  return IsGoResultType(type) || type == "array_type" || type == "function_type";
}

// Appends a space and the result only when the result is non-empty, e.g. "func Close()" and
// "error" give "func Close() error", while an empty result leaves the head unchanged.
std::string WithResult(std::string head, std::string_view result) {
  if (!result.empty()) {
    head += ' ';
    head += result;
  }
  return head;
}

// Only the first identifier child is the name; a type parameter list matches no branch, so "func
// Map[T any](xs []T) []T" gives "func Map(xs []T) []T".
Symbol extractGoFunction(TSNode node, std::string_view content) {
  std::string_view name, params, result;
  bool have_name = false;
  int lists = 0;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier" && !have_name) {
      name = NodeText(child, content);
      have_name = true;
    } else if (type == "parameter_list") {
      (lists++ == 0 ? params : result) = NodeText(child, content);
    } else if (IsGoResultType(type)) {
      // A bare result such as "error" or "<-chan int"; forms outside IsGoResultType, like [4]byte,
      // leave the result empty.
      result = NodeText(child, content);
    }
  });
  return Symbol{.Name = std::string(name),
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = WithResult("func " + std::string(name) + std::string(params), result)};
}

// The receiver's type name: T, *T, or a generic pointer receiver's whole
// text (*Tree[K, V]); empty for a generic value receiver (List[T]).
std::string extractGoReceiverType(TSNode list, std::string_view content) {
  std::string found;
  // The outer callback returns found.empty(), so the first parameter declaration that yields a
  // type ends the scan.
  ForEachChild(list, [&](TSNode decl) {
    // Children other than parameter declarations are passed over.
    if (NodeType(decl) != "parameter_declaration") return true;
    ForEachChild(decl, [&](TSNode child) {
      std::string_view type = NodeType(child);
      // A value receiver "s Server" gives "Server".
      if (type == "type_identifier") {
        found = NodeText(child, content);
      } else if (type == "pointer_type") {
        // For *Server the pointer has a direct type_identifier child, giving "*Server"; for
        // *Tree[K, V] it has none, so the pointer's whole text is kept.
        std::optional<TSNode> id = FirstChildOfType(child, "type_identifier");
        found = id ? "*" + std::string(NodeText(*id, content)) : std::string(NodeText(child, content));
      } else {
        // The receiver's own name and other forms, such as the generic List[T], keep the scan
        // going, so a generic value receiver leaves found empty.
        return true;
      }
      return false;
    });
    return found.empty();
  });
  return found;
}

Symbol extractGoMethod(TSNode node, std::string_view content) {
  std::string_view name, params, result;
  std::string receiver;
  int lists = 0;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "field_identifier") {
      name = NodeText(child, content);
    } else if (type == "parameter_list") {
      // Lists are counted in order: 0 is the receiver, 1 the parameters, 2 or later a
      // parenthesised result.
      int at = lists++;
      if (at == 0) {
        receiver = extractGoReceiverType(child, content);
      } else if (at == 1) {
        params = NodeText(child, content);
      } else {
        result = NodeText(child, content);
      }
    } else if (IsGoResultType(type)) {
      result = NodeText(child, content);
    }
  });
  std::string method(name);
  // With no receiver type found, the head and the Name look like a plain function's, as "func
  // Len() int" for a generic value receiver.
  std::string head = receiver.empty() ? "func " + method + std::string(params)
                                      : "func (" + receiver + ") " + method + std::string(params);
  // The receiver keeps its star in the name, e.g. "*Server.Start".
  return Symbol{.Name = receiver.empty() ? method : receiver + "." + method,
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = WithResult(std::move(head), result)};
}

Symbol extractGoTypeSpec(TSNode spec, std::string_view content) {
  std::string_view name;
  bool have_name = false;
  std::string_view kind = KindType, word;
  ForEachChild(spec, [&](TSNode child) {
    std::string_view type = NodeType(child);
    // The guard keeps later type identifiers, such as string in "type ID string", from replacing
    // the name.
    if (type == "type_identifier" && !have_name) {
      name = NodeText(child, content);
      have_name = true;
    } else if (type == "struct_type") {
      // Struct and interface bodies set both the kind and the word; any other type keeps KindType
      // and an empty word, so the signature is just "type ID".
      kind = KindClass;
      word = "struct";
    } else if (type == "interface_type") {
      kind = KindInterface;
      word = "interface";
    }
  });
  return Symbol{.Name = std::string(name),
                .Kind = std::string(kind),
                .Range = nodeRange(spec),
                .Signature = WithResult("type " + std::string(name), word)};
}

// Type aliases (type B = int) are "type_alias" children and yield nothing.
void extractGoTypes(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  ForEachChild(node, [&](TSNode child) {
    if (NodeType(child) == "type_spec") out.push_back(extractGoTypeSpec(child, content));
  });
}

// One symbol per name of the var_spec node, all with the var_spec node's range; values are
// never read (they sit inside the var_spec node's expression list).
void extractGoVarSpec(TSNode spec, std::string_view content, std::string_view keyword, std::vector<Symbol>& out) {
  std::string_view type_text;
  ForEachChild(spec, [&](TSNode child) {
    // The last child of a spec type wins; value expressions are not direct children of those types
    // and are never taken.
    if (IsGoSpecType(NodeType(child))) type_text = NodeText(child, content);
  });
  // A prefix test on the text, so "func(int) error" and also a named type like funcTable make a
  // function; an empty text gives a variable.
  std::string_view kind = type_text.substr(0, 4) == "func" ? KindFunction : KindVariable;
  Range range = nodeRange(spec);
  ForEachChild(spec, [&](TSNode child) {
    // Names are the spec's direct identifier children; identifiers inside the type or the values
    // sit deeper and are not visited.
    if (NodeType(child) != "identifier") return;
    std::string name(NodeText(child, content));
    out.push_back(Symbol{.Name = name,
                         .Kind = std::string(kind),
                         .Range = range,
                         .Signature = WithResult(std::string(keyword) + " " + name, type_text)});
  });
}

void extractGoVarConst(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  // Every declaration that is not a const declaration gets "var".
  std::string_view keyword = NodeType(node) == "const_declaration" ? "const" : "var";
  auto spec = [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "var_spec" || type == "const_spec") extractGoVarSpec(child, content, keyword, out);
  };
  ForEachChild(node, [&](TSNode child) {
    // Grouped var specs arrive wrapped in a var_spec_list, while const specs sit directly under
    // the declaration; the else branch takes the direct ones, and spec ignores keywords and
    // parentheses.
    if (NodeType(child) == "var_spec_list") {
      ForEachChild(child, spec);
    } else {
      spec(child);
    }
  });
}

}  // namespace

std::vector<Symbol> extractGoSymbols(TSNode root, std::string_view content) {
  std::vector<Symbol> out;
  // Pre-order visiting keeps symbols in source order, so a var declared in a function body follows
  // that function; function literals and := assignments are not dispatched and yield nothing.
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "function_declaration") {
      out.push_back(extractGoFunction(node, content));
    } else if (type == "method_declaration") {
      out.push_back(extractGoMethod(node, content));
    } else if (type == "type_declaration") {
      // type_spec nodes are not dispatched by this walk itself, so each type spec is reported
      // once.
      extractGoTypes(node, content, out);
    } else if (type == "var_declaration" || type == "const_declaration") {
      extractGoVarConst(node, content, out);
    }
  });
  return out;
}

}  // namespace zov::core::parse
