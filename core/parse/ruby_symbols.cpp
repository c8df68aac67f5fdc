// Symbols of Ruby: classes, modules, methods and singleton methods (once
// qualified by their class or module, once plain from the walk), constants
// assigned at the top level and the declarations of Rails-style class-body
// calls (has_many :posts, validates :email, ...).
#include <string>

#include "core/parse/extractors.h"
#include "core/parse/ruby_calls.h"

namespace zov::core::parse {
namespace {

// Both a bare constant (User) and a path (Admin::User) count as the name of a class or module.
bool IsRubyName(std::string_view type) { return type == "constant" || type == "scope_resolution"; }

// The text of the first "constant" or "scope_resolution" child.
std::string_view RubyDefinitionName(TSNode node, std::string_view content) {
  // Stays empty when no such child exists, as for a class or module keyword token or for class <<
  // self, which is why those symbols get an empty name.
  std::string_view name;
  // Returning false stops ForEachChild at the first match. For class Admin::User <
  // ApplicationRecord this gives Admin::User, because the superclass sits in its own superclass
  // child and is read on its own.
  ForEachChild(node, [&](TSNode child) {
    if (!IsRubyName(NodeType(child))) return true;
    name = NodeText(child, content);
    return false;
  });
  return name;
}

// A symbol needs both a method that railsDSLKind knows and a plain symbol argument. validates
// :email gives name email, kind validation and signature validates :email. puts :x, or scope with
// a quoted symbol, gives nothing.
std::optional<Symbol> extractRubyDSLCall(TSNode node, std::string_view content) {
  RubyDeclarationCall call = readRubyDeclarationCall(node, content);
  std::optional<std::string_view> kind = railsDSLKind(call.method);
  if (!kind || call.argument.empty()) return std::nullopt;
  return Symbol{.Name = std::string(call.argument),
                .Kind = std::string(*kind),
                .Range = nodeRange(node),
                .Signature = std::string(call.method) + " :" + std::string(call.argument)};
}

// Without a superclass the signature is just class Empty. For the keyword token it is class
// followed by a space and an empty name.
Symbol extractRubyClass(TSNode node, std::string_view content) {
  std::string name(RubyDefinitionName(node, content));
  std::string superclass;
  if (std::optional<TSNode> sup = FirstChildOfType(node, "superclass")) superclass = RubyDefinitionName(*sup, content);
  std::string signature = "class " + name;
  if (!superclass.empty()) signature += " < " + superclass;
  return Symbol{.Name = name, .Kind = std::string(KindClass), .Range = nodeRange(node), .Signature = signature};
}

Symbol extractRubyModule(TSNode node, std::string_view content) {
  std::string name(RubyDefinitionName(node, content));
  return Symbol{.Name = name, .Kind = std::string(KindModule), .Range = nodeRange(node), .Signature = "module " + name};
}

// Only the first identifier is taken as the name. An operator name such as == is not an
// identifier, so in class V the method def ==(o) becomes V# with signature def (o).
Symbol extractRubyMethod(TSNode node, std::string_view content, std::string_view owner) {
  std::string_view name, params;
  bool have_name = false;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier" && !have_name) {
      name = NodeText(child, content);
      have_name = true;
    } else if (type == "method_parameters") {
      params = NodeText(child, content);
    }
  });
  // Instance methods are joined to their owner with #. With no owner the name is left bare.
  std::string full = owner.empty() ? std::string(name) : std::string(owner) + "#" + std::string(name);
  return Symbol{.Name = full,
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = "def " + std::string(name) + std::string(params)};
}

// The first self or identifier child is the receiver, and the next identifier is the method name.
// So def obj.meth(a) has receiver obj and name meth.
Symbol extractRubySingletonMethod(TSNode node, std::string_view content, std::string_view owner) {
  std::string_view object, name, params;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "self") {
      object = "self";
    } else if (type == "identifier") {
      if (object.empty()) {
        object = NodeText(child, content);
      } else if (name.empty()) {
        name = NodeText(child, content);
      }
    } else if (type == "method_parameters") {
      params = NodeText(child, content);
    }
  });
  std::string full;
  // An owner replaces the receiver (Util.slug). Without an owner, self is kept (self.find), while
  // another receiver is dropped from the name but stays in the signature (def obj.meth(a)).
  if (!owner.empty()) {
    full = std::string(owner) + "." + std::string(name);
  } else if (object == "self") {
    full = "self." + std::string(name);
  } else {
    full = name;
  }
  return Symbol{.Name = full,
                .Kind = std::string(KindFunction),
                .Range = nodeRange(node),
                .Signature = "def " + std::string(object) + "." + std::string(name) + std::string(params)};
}

// extractRubyClassMethods and extractRubyModuleMethods: the methods directly
// in the body, qualified by the owner.
void extractRubyBodyMethods(TSNode node, std::string_view content, std::vector<Symbol>& out) {
  // Only direct children of body_statement are read. Methods inside a nested class << self are
  // therefore not qualified by this owner.
  std::string_view owner = RubyDefinitionName(node, content);
  std::optional<TSNode> body = FirstChildOfType(node, "body_statement");
  if (!body) return;
  ForEachChild(*body, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "method") {
      out.push_back(extractRubyMethod(child, content, owner));
    } else if (type == "singleton_method") {
      out.push_back(extractRubySingletonMethod(child, content, owner));
    }
  });
}

std::optional<Symbol> extractRubyAssignment(TSNode node, std::string_view content) {
  // The first constant child is taken from either side. MAX = 10 names MAX, and x = Foo names Foo.
  std::optional<TSNode> constant = FirstChildOfType(node, "constant");
  if (!constant) return std::nullopt;
  std::string name(NodeText(*constant, content));
  return Symbol{.Name = name, .Kind = std::string(KindVariable), .Range = nodeRange(node), .Signature = name};
}

}  // namespace

std::vector<Symbol> extractRubySymbols(TSNode root, std::string_view content) {
  std::vector<Symbol> out;
  // Each class or module pushes its own symbol and then its owner-qualified methods. The walk
  // later reaches those method nodes again and adds them unqualified. Keyword tokens of type class
  // or module also produce a symbol with an empty name.
  WalkWithParents(root, [&](TSNode node, TSNode parent) {
    std::string_view type = NodeType(node);
    if (type == "assignment") {
      // Only assignments directly under the program root count, so constants in class bodies are
      // skipped.
      if (NodeType(parent) != "program") return;
      if (std::optional<Symbol> s = extractRubyAssignment(node, content)) out.push_back(std::move(*s));
    } else if (type == "call") {
      if (std::optional<Symbol> s = extractRubyDSLCall(node, content)) out.push_back(std::move(*s));
    } else if (type == "class") {
      out.push_back(extractRubyClass(node, content));
      extractRubyBodyMethods(node, content, out);
    } else if (type == "module") {
      out.push_back(extractRubyModule(node, content));
      extractRubyBodyMethods(node, content, out);
    } else if (type == "method") {
      out.push_back(extractRubyMethod(node, content, {}));
    } else if (type == "singleton_method") {
      out.push_back(extractRubySingletonMethod(node, content, {}));
    }
  });
  return out;
}

}  // namespace zov::core::parse
