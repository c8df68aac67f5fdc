// Symbols of Rust: functions, structs, enums, traits with their methods, the
// methods of impl blocks (qualified, then plain again from the walk), type
// aliases, constants, statics, modules and macro_rules macros.
#include <string>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

// Parameter types sit inside the parameters child, so only a type written after -> is a direct
// child. When several match, the last one wins.
bool IsRustReturnType(std::string_view type) {
  return type == "unit_type" || type == "tuple_type" || type == "array_type" || type == "generic_type" ||
         type == "pointer_type" || type == "reference_type" || type == "type_identifier" ||
         type == "scoped_type_identifier";
}

// The first identifier is the name. A method new under qualifier Point becomes Point::new with a
// signature such as fn new(x: i32) -> Point.
Symbol extractRustFunction(TSNode node, std::string_view content, std::string_view qualifier) {
  std::string_view name, params, ret;
  bool have_name = false;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier" && !have_name) {
      name = NodeText(child, content);
      have_name = true;
    } else if (type == "parameters") {
      params = NodeText(child, content);
    } else if (IsRustReturnType(type)) {
      ret = NodeText(child, content);
    }
  });
  std::string signature = "fn " + std::string(name) + std::string(params);
  if (!ret.empty()) signature += " -> " + std::string(ret);
  return Symbol{.Name = qualifier.empty() ? std::string(name) : std::string(qualifier) + "::" + std::string(name),
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = signature};
}

// The functions of every direct declaration_list child, with the qualifier.
void extractRustBodyMethods(TSNode node, std::string_view content, std::string_view qualifier, bool signatures,
                            std::vector<Symbol>& out) {
  // Only trait bodies pass signatures as true, so bodiless declarations are listed for traits
  // alone.
  ForEachChild(node, [&](TSNode list) {
    if (NodeType(list) != "declaration_list") return;
    ForEachChild(list, [&](TSNode item) {
      std::string_view type = NodeType(item);
      if (type == "function_item" || (signatures && type == "function_signature_item")) {
        out.push_back(extractRustFunction(item, content, qualifier));
      }
    });
  });
}

// impl Trait for Type names the trait first: a plain or generic trait name
// qualifies the methods, a path is passed over for the type.
void extractRustImplMethods(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  std::string_view qualifier;
  // impl Point gives Point::new. impl fmt::Display for P skips the scoped path and qualifies with
  // P, giving P::fmt.
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type != "type_identifier" && type != "generic_type") return true;
    qualifier = NodeText(child, content);
    return false;
  });
  extractRustBodyMethods(node, content, qualifier, false, out);
}

void extractRustTraitMethods(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  // A trait's methods are qualified by the trait name, so fn area(&self) -> f64; in trait Shape
  // gives Shape::area.
  extractRustBodyMethods(node, content, FirstChildText(node, "type_identifier", content), true, out);
}

// The items with one symbol each: name child, kind and signature prefix.
struct RustItem {
  // suffix is added to the Name only, never to the Signature.
  std::string_view type, name_child, kind, prefix, suffix;
};

// A macro_rules! definition of m yields the name m! and the signature macro_rules! m.
const RustItem kRustItems[] = {
    {"struct_item", "type_identifier", KindClass, "struct ", ""},
    {"enum_item", "type_identifier", KindClass, "enum ", ""},
    {"trait_item", "type_identifier", KindType, "trait ", ""},
    {"type_item", "type_identifier", KindType, "type ", ""},
    {"const_item", "identifier", KindVariable, "const ", ""},
    {"static_item", "identifier", KindVariable, "static ", ""},
    {"mod_item", "identifier", KindModule, "mod ", ""},
    {"macro_definition", "identifier", KindFunction, "macro_rules! ", "!"},
};

Symbol extractRustItem(const RustItem& item, TSNode node, std::string_view content) {
  std::string name(FirstChildText(node, item.name_child, content));
  return Symbol{.Name = name + std::string(item.suffix),
                .Kind = std::string(item.kind),
                .Range = nodeRange(node),
                .Signature = std::string(item.prefix) + name};
}

}  // namespace

std::vector<Symbol> extractRustSymbols(TSNode root, std::string_view content) {
  std::vector<Symbol> out;
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    // Functions in impl and trait bodies arrive here too and are added again without a qualifier.
    // Bodiless trait signatures are not function_item, so they appear only in qualified form.
    if (type == "function_item") {
      out.push_back(extractRustFunction(node, content, {}));
      return;
    }
    if (type == "impl_item") {
      // An impl block adds no symbol of its own, only its methods.
      extractRustImplMethods(node, content, out);
      return;
    }
    for (const RustItem& item : kRustItems) {
      if (item.type != type) continue;
      out.push_back(extractRustItem(item, node, content));
      // A trait pushes its own symbol first, then its qualified methods.
      if (type == "trait_item") extractRustTraitMethods(node, content, out);
      return;
    }
  });
  return out;
}

}  // namespace zov::core::parse
