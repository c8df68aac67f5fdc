/*
 * Turns one source file into merge units: its top-level declarations and the members of its
 * classes and modules, each keyed by file and symbol path. ExtractUnits copies the content and
 * parses it. It then chooses a Walker entry point from the language key (Python, Ruby, Rust,
 * otherwise JavaScript) and starts it at the root with an empty path. Each entry point branches on
 * node type and descends only from the root node and a few containers, so declarations inside
 * function bodies are never visited. Add builds every unit and files it in both the keyed map and
 * the ordered list.
 */
#include "core/merge/units.h"

#include "core/base/error.h"
#include "core/base/sha256.h"

namespace zov::core::merge {

using parse::FirstChildOfType;
using parse::ForEachChild;
using parse::NodeText;
using parse::NodeType;

namespace {

// The text of the last child of one of the given types; empty when none.
std::string LastChildText(TSNode node, std::initializer_list<std::string_view> types, std::string_view content) {
  // Each matching child overwrites found, so the last match wins and modifiers placed before a
  // name are passed over.
  std::string_view found;
  ForEachChild(node, [&](TSNode c) {
    for (std::string_view t : types)
      if (NodeType(c) == t) found = NodeText(c, content);
  });
  return std::string(found);
}

std::string FirstText(TSNode node, std::string_view type, std::string_view content) {
  return std::string(parse::FirstChildText(node, type, content));
}

using Path = std::vector<std::string>;

// Turns the nodes of one parsed file into units stored in out_. content_ must hold the exact bytes
// the tree was parsed from, because NodeText cuts node ranges out of it.
class Walker {
 public:
  Walker(FileUnits& out, std::string_view content) : out_(out), content_(content) {}

  // The key path is parent plus name. The unit is filed under its key string in Units and appended
  // to All, then returned so callers can attach children or adjust fields.
  std::shared_ptr<MergeUnit> Add(TSNode node, const Path& parent, std::string name, std::string_view kind,
                                 std::string signature) {
    auto u = std::make_shared<MergeUnit>();
    u->Key.File = out_.Path;
    u->Key.SymbolPath = parent;
    u->Key.SymbolPath.push_back(name);
    u->Key.Kind = std::string(kind);
    u->Kind = std::string(kind);
    u->Name = std::move(name);
    u->Signature = std::move(signature);
    u->Content = std::string(NodeText(node, content_));
    // The digest covers only the node's own text, so blank lines between units leave it unchanged,
    // while white space inside the body changes it.
    u->BodyHash = Sha256(u->Content);
    u->Range = parse::nodeRange(node);
    u->RawNode = node;
    // Key.String() ignores the kind, so a later `let f` replaces an earlier `function f` in this
    // map; All still keeps both.
    out_.Units[u->Key.String()] = u;
    out_.All.push_back(u);
    return u;
  }

  void Import(TSNode node, const Path& parent) {
    std::string text(NodeText(node, content_));
    // The "import:" prefix keeps import keys apart from declaration names, e.g. "p::import:import
    // os". Name is then reset to the bare statement, and the signature stays empty.
    Add(node, parent, "import:" + text, UnitImport, "")->Name = text;
  }

  // JavaScript and TypeScript.
  void JS(TSNode node, const Path& parent) {
    // Only export statements and the root "program" are descended into, so `function deep` inside
    // `function inner` yields no unit.
    std::string_view type = NodeType(node);
    if (type == "export_statement") {
      ForEachChild(node, [&](TSNode c) { JS(c, parent); });
    } else if (type == "import_statement") {
      Import(node, parent);
    } else if (type == "class_declaration") {
      JSClass(node, parent);
    } else if (type == "function_declaration") {
      std::string name = FirstText(node, "identifier", content_);
      if (!name.empty()) {
        std::string params = LastChildText(node, {"formal_parameters"}, content_);
        Add(node, parent, name, UnitFunction, "function " + name + params);
      }
    } else if (type == "lexical_declaration" || type == "variable_declaration") {
      JSVariables(node, parent);
    }
    // The root is recursed after the chain, which has no branch for "program"; a root of any other
    // type yields no units.
    if (type == "program") ForEachChild(node, [&](TSNode c) { JS(c, parent); });
  }

  void JSVariables(TSNode node, const Path& parent) {
    std::string keyword;
    // The first const, let or var token gives one keyword shared by every declarator in the
    // statement, e.g. "const" for both a and b in `const a = 1, b = () => 2`.
    ForEachChild(node, [&](TSNode c) {
      std::string_view t = NodeType(c);
      if (keyword.empty() && (t == "const" || t == "let" || t == "var")) keyword = std::string(t);
    });
    ForEachChild(node, [&](TSNode decl) {
      if (NodeType(decl) != "variable_declarator") return;
      std::string name, signature;
      bool is_function = false;
      std::optional<TSNode> params;
      bool initializer = false;
      ForEachChild(decl, [&](TSNode c) {
        std::string_view t = NodeType(c);
        // Children arrive in source order, so the flag is already set when identifiers inside the
        // initializer are reached.
        if (t == "=") initializer = true;
        // A destructuring target is no identifier; the initializer's name is no unit name.
        if (t == "identifier" && name.empty() && !initializer) name = std::string(NodeText(c, content_));
        if (t == "arrow_function" || t == "function") {
          is_function = true;
          // Only the first function child's formal_parameters are kept. A bare-parameter arrow
          // such as `x => x` has none, so params stays empty.
          if (!params) params = FirstChildOfType(c, "formal_parameters");
        }
      });
      // Destructuring declarators such as `var {a, b} = o` end with no name and make no unit.
      if (name.empty()) return;
      // With parameters, `b = () => 2` gives "const b = () => ..."; the text of formal_parameters
      // already carries its parentheses.
      if (params) signature = "const " + name + " = " + std::string(NodeText(*params, content_)) + " => ...";
      // A function value wins over the keyword. `let f = x => x` is a function with the signature
      // "let f", `const a = 1` is a const, and let or var without a function is a variable.
      std::string_view kind = is_function ? UnitFunction : keyword == "const" ? UnitConst : UnitVariable;
      if (signature.empty()) signature = keyword + " " + name;
      Add(decl, parent, name, kind, signature);
    });
  }

  void JSClass(TSNode node, const Path& parent) {
    std::string name = FirstText(node, "identifier", content_);
    // An anonymous class has no identifier child, so it is skipped together with its methods.
    if (name.empty()) return;
    auto cls = Add(node, parent, name, UnitClass, "class " + name);
    std::optional<TSNode> body = FirstChildOfType(node, "class_body");
    if (!body) return;
    ForEachChild(*body, [&](TSNode m) {
      if (NodeType(m) != "method_definition") return;
      // Taking the last property_identifier names `static async s()` as s. A getter and a setter
      // of x both become children of the class but share one key.
      std::string mname = LastChildText(m, {"property_identifier"}, content_);
      if (mname.empty()) return;
      std::string params = LastChildText(m, {"formal_parameters"}, content_);
      // Method keys hang under the class path, e.g. "p::W.render".
      cls->Children.push_back(Add(m, cls->Key.SymbolPath, mname, UnitMethod, mname + params));
    });
  }

  // Python.
  std::shared_ptr<MergeUnit> PyFunction(TSNode node, const Path& parent, std::string_view kind) {
    std::string name = FirstText(node, "identifier", content_);
    // A null result lets callers skip the definition. The signature leaves out any return
    // annotation, so `def g(a, b) -> int` gives "def g(a, b)".
    if (name.empty()) return nullptr;
    std::string params = LastChildText(node, {"parameters"}, content_);
    return Add(node, parent, name, kind, "def " + name + params);
  }

  void Py(TSNode node, const Path& parent) {
    std::string_view type = NodeType(node);
    if (type == "class_definition") {
      std::string name = FirstText(node, "identifier", content_);
      if (!name.empty()) {
        auto cls = Add(node, parent, name, UnitClass, "class " + name);
        if (std::optional<TSNode> block = FirstChildOfType(node, "block")) {
          ForEachChild(*block, [&](TSNode m) {
            // Only plain function_definition children become methods. A decorated method sits
            // under another node type and is skipped, as are nested classes.
            if (NodeType(m) != "function_definition") return;
            if (auto u = PyFunction(m, cls->Key.SymbolPath, UnitMethod)) cls->Children.push_back(u);
          });
        }
      }
    } else if (type == "function_definition") {
      PyFunction(node, parent, UnitFunction);
    } else if (type == "import_statement" || type == "import_from_statement") {
      Import(node, parent);
    }
    // Only the root "module" is descended, so nested and decorated definitions and assignments
    // make no units.
    if (type == "module") ForEachChild(node, [&](TSNode c) { Py(c, parent); });
  }

  // Ruby.
  std::shared_ptr<MergeUnit> RbMethod(TSNode node, const Path& parent, std::string_view kind) {
    std::string name = FirstText(node, "identifier", content_);
    if (name.empty()) return nullptr;
    std::string params = LastChildText(node, {"method_parameters"}, content_);
    return Add(node, parent, name, kind, "def " + name + params);
  }

  // The first identifier (or self) becomes the receiver and the next one the name, so `def
  // self.build(x)` gives "def self.build(x)". With a receiver of another node type, as in `def
  // Config.load`, the method name lands in receiver, name stays empty, and null is returned.
  std::shared_ptr<MergeUnit> RbSingleton(TSNode node, const Path& parent, std::string_view kind) {
    std::string receiver, name;
    ForEachChild(node, [&](TSNode c) {
      std::string_view t = NodeType(c);
      if (t == "self") {
        receiver = "self";
      } else if (t == "identifier") {
        if (receiver.empty()) {
          receiver = std::string(NodeText(c, content_));
        } else if (name.empty()) {
          name = std::string(NodeText(c, content_));
        }
      }
    });
    if (name.empty()) return nullptr;
    std::string params = LastChildText(node, {"method_parameters"}, content_);
    return Add(node, parent, name, kind, "def " + receiver + "." + name + params);
  }

  void RbContainer(TSNode node, const Path& parent, std::string_view kind) {
    std::string name;
    ForEachChild(node, [&](TSNode c) {
      std::string_view t = NodeType(c);
      // The first constant or scope_resolution child names the container, so `class C < B` is
      // named C.
      if (name.empty() && (t == "constant" || t == "scope_resolution")) name = std::string(NodeText(c, content_));
    });
    if (name.empty()) return;
    auto unit = Add(node, parent, name, kind, std::string(kind) + " " + name);
    std::optional<TSNode> body = FirstChildOfType(node, "body_statement");
    if (!body) return;
    ForEachChild(*body, [&](TSNode m) {
      std::shared_ptr<MergeUnit> u;
      // Only methods directly in the body are collected; nested classes and modules, such as N
      // inside module M, are not walked.
      if (NodeType(m) == "method") u = RbMethod(m, unit->Key.SymbolPath, UnitMethod);
      if (NodeType(m) == "singleton_method") u = RbSingleton(m, unit->Key.SymbolPath, UnitMethod);
      if (u) unit->Children.push_back(u);
    });
  }

  void Rb(TSNode node, const Path& parent) {
    std::string_view type = NodeType(node);
    if (type == "call") {
      std::optional<TSNode> id = FirstChildOfType(node, "identifier");
      std::string_view word = id ? NodeText(*id, content_) : std::string_view{};
      // Because only the root "program" is recursed, a require inside a method body is no import.
      if (word == "require" || word == "require_relative" || word == "load") Import(node, parent);
    } else if (type == "class") {
      RbContainer(node, parent, UnitClass);
    } else if (type == "module") {
      RbContainer(node, parent, UnitModule);
    } else if (type == "method") {
      RbMethod(node, parent, UnitFunction);
    } else if (type == "singleton_method") {
      RbSingleton(node, parent, UnitFunction);
    }
    if (type == "program") ForEachChild(node, [&](TSNode c) { Rb(c, parent); });
  }

  // Rust.
  void RsFunction(TSNode node, const Path& parent) {
    std::string name = FirstText(node, "identifier", content_);
    if (name.empty()) return;
    std::string params = LastChildText(node, {"parameters"}, content_);
    // The return type is the last child of one of these types. A primitive such as i32 is none of
    // them, so `fn f() -> i32` gets the signature "fn f()".
    std::string ret =
        LastChildText(node, {"type_identifier", "generic_type", "reference_type", "pointer_type"}, content_);
    std::string signature = "fn " + name + params;
    if (!ret.empty()) signature += " -> " + ret;
    Add(node, parent, name, UnitFunction, signature);
  }

  // Calls visit for every child of the node's "declaration_list" children.
  template <typename Visit>
  void RsItems(TSNode node, Visit&& visit) {
    ForEachChild(node, [&](TSNode list) {
      if (NodeType(list) == "declaration_list") ForEachChild(list, visit);
    });
  }

  void Rs(TSNode node, const Path& parent) {
    std::string_view type = NodeType(node);
    if (type == "function_item") {
      RsFunction(node, parent);
    } else if (type == "struct_item" || type == "enum_item") {
      std::string name = FirstText(node, "type_identifier", content_);
      if (!name.empty())
        Add(node, parent, name, UnitClass, (type == "struct_item" ? "struct " : "enum ") + name);
    } else if (type == "trait_item") {
      std::string name = FirstText(node, "type_identifier", content_);
      if (!name.empty()) {
        auto trait = Add(node, parent, name, UnitClass, "trait " + name);
        Path path = trait->Key.SymbolPath;
        RsItems(node, [&](TSNode item) {
          std::string_view t = NodeType(item);
          // Trait functions, with or without bodies, are keyed under the trait (e.g. "p::Tr.x")
          // but are not added to its Children.
          if (t == "function_item" || t == "function_signature_item") RsFunction(item, path);
        });
      }
    } else if (type == "impl_item") {
      // Methods are keyed by the implementing type, so that two trait
      // implementations for different types do not share keys.
      Path path = parent;
      // The "type" field (name length 4) holds the implementing type, e.g. Point in `impl Display
      // for Point`. The fallback takes the first type_identifier or generic_type child.
      TSNode self_type = ts_node_child_by_field_name(node, "type", 4);
      std::string element;
      if (!ts_node_is_null(self_type)) {
        element = std::string(NodeText(self_type, content_));
      } else {
        ForEachChild(node, [&](TSNode c) {
          std::string_view t = NodeType(c);
          if (element.empty() && (t == "type_identifier" || t == "generic_type"))
            element = std::string(NodeText(c, content_));
        });
      }
      // No unit is made for the impl itself, so "p::a.b.T.f" exists without a "p::a.b.T" entry.
      // Without a type, the functions are keyed directly under parent.
      if (!element.empty()) path.push_back(element);
      RsItems(node, [&](TSNode item) {
        if (NodeType(item) == "function_item") RsFunction(item, path);
      });
    } else if (type == "mod_item") {
      std::string name = FirstText(node, "identifier", content_);
      if (!name.empty()) {
        auto mod = Add(node, parent, name, UnitModule, "mod " + name);
        Path path = mod->Key.SymbolPath;
        // An inline module recurses Rs with its own path. `mod c;` has no declaration_list and
        // yields only the module unit.
        RsItems(node, [&](TSNode item) { Rs(item, path); });
      }
    } else if (type == "use_declaration") {
      Import(node, parent);
    }
    if (type == "source_file") ForEachChild(node, [&](TSNode c) { Rs(c, parent); });
  }

 private:
  FileUnits& out_;
  std::string_view content_;
};

}  // namespace

std::string UnitKey::String() const {
  // An empty path gives "p::"; the path {"a","b","T","f"} gives "p::a.b.T.f".
  std::string s = File + "::";
  for (size_t i = 0; i < SymbolPath.size(); ++i) {
    if (i) s += '.';
    s += SymbolPath[i];
  }
  return s;
}

Extractor::Extractor() : parser_(parse::NewParser()) {}

Extractor NewExtractor() { return Extractor(); }

FileUnits Extractor::ExtractUnits(std::string_view path, std::string_view content, std::string_view lang) {
  FileUnits fu;
  fu.Path = std::string(path);
  fu.Lang = std::string(lang);
  fu.Content = std::string(content);
  fu.Parsed = parser_.Parse(std::make_shared<const std::string>(fu.Content), lang);
  // Node texts are cut from the parsed bytes, which are equal to Content.
  Walker w(fu, fu.Parsed.Content());
  TSNode root = fu.Parsed.Root();
  // Any key not listed here, including "java" or "go", is walked as JavaScript.
  if (lang == "py" || lang == "python") {
    w.Py(root, {});
  } else if (lang == "rb" || lang == "ruby") {
    w.Rb(root, {});
  } else if (lang == "rs" || lang == "rust") {
    w.Rs(root, {});
  } else {
    w.JS(root, {});
  }
  return fu;
}

bool HasUnitWalk(std::string_view lang) {
  // The list holds sixteen keys: the six Python, Ruby and Rust keys plus ten JavaScript and
  // TypeScript variants. "java" is false here even though ExtractUnits walks it as JavaScript.
  for (std::string_view k : {"js", "ts", "javascript", "typescript", "jsx", "tsx", "mjs", "cjs", "mts", "cts", "py",
                             "python", "rb", "ruby", "rs", "rust"})
    if (lang == k) return true;
  return false;
}

}  // namespace zov::core::merge
