// Imports, call sites and exports of Ruby. Imports are explicit loads
// (require, require_relative, load) and the implicit ones of Rails
// autoloading: each constant the file uses but does not define, and each
// class an association call names, as "autoload:<Constant>".
#include <string>
#include <unordered_set>

#include "core/parse/extractors.h"
#include "core/parse/ruby_calls.h"

namespace zov::core::parse {
namespace {

// The standard constants: Ruby's core and standard library and the
// framework namespaces that autoloading never maps to project files.
bool isRubyStdlibConstant(std::string_view name) {
  static const std::unordered_set<std::string_view> standard = {
      "Object", "String", "Integer", "Float", "Array", "Hash", "Symbol", "NilClass", "TrueClass", "FalseClass",
      "Numeric", "Comparable", "Enumerable", "Enumerator", "Kernel", "Module", "Class", "BasicObject", "Proc",
      "Method", "IO", "File", "Dir", "Regexp", "Range", "Struct", "Exception", "StandardError", "RuntimeError",
      "ArgumentError", "TypeError", "NameError", "NoMethodError", "NotImplementedError", "Errno",
      "SystemCallError", "Thread", "Mutex", "Fiber", "Time", "Date", "DateTime", "Set", "OpenStruct", "StringIO",
      "Tempfile", "Logger", "URI", "JSON", "YAML", "CSV", "ERB", "Digest", "Base64", "SecureRandom", "Net",
      "OpenSSL", "Socket", "Pathname", "FileUtils", "Benchmark", "Forwardable", "Singleton", "Observable",
      "Delegator", "SimpleDelegator", "BigDecimal", "Rational", "Complex", "Math", "GC", "ObjectSpace", "Marshal",
      "Encoding", "ENV", "ARGV", "STDIN", "STDOUT", "STDERR", "ActiveRecord", "ActiveModel", "ActiveSupport",
      "ActiveStorage", "ActiveJob", "ActionController", "ActionView", "ActionMailer", "ActionCable",
      "ActionDispatch", "ActionPack", "ActionText", "ActionMailbox", "ApplicationRecord",
      "ApplicationController", "ApplicationMailer", "ApplicationJob", "ApplicationHelper", "ApplicationCable",
      "Rails", "Rack", "Mime", "Arel", "Sprockets", "Webpacker", "Turbo", "Stimulus", "Devise", "Pundit",
      "CanCanCan", "Doorkeeper", "Sidekiq", "Resque", "DelayedJob", "RSpec", "FactoryBot", "Faker", "Capybara",
      "Minitest", "Test", "Bundler", "Gem", "Rake", "I18n", "Concurrent", "Zeitwerk",
  };
  // Only the part before the first "::" is looked up, so ActiveRecord::Base counts as standard.
  // The search starts at index 1, so in ::JSON no separator is found; the whole text, leading
  // colons included, is looked up and never matches.
  size_t sep = name.find("::", 1);
  return standard.contains(sep == std::string_view::npos ? name : name.substr(0, sep));
}

bool IsRubyName(std::string_view type) { return type == "constant" || type == "scope_resolution"; }

// The first "constant" or "scope_resolution" child: the name a class or
// module defines.
std::optional<TSNode> DefinedNameNode(TSNode node) {
  std::optional<TSNode> found;
  ForEachChild(node, [&](TSNode child) {
    if (!IsRubyName(NodeType(child))) return true;
    found = child;
    return false;
  });
  return found;
}

std::string extractRubyStringContent(TSNode node, std::string_view content) {
  // A string_content child gives only the first literal segment, so "a/#{v}/b" yields a/. Without
  // one, quotes are trimmed from both ends of the node text, and text made only of quotes gives an
  // empty string.
  if (std::optional<TSNode> part = FirstChildOfType(node, "string_content")) return std::string(NodeText(*part, content));
  std::string_view s = NodeText(node, content);
  size_t b = s.find_first_not_of("\"'");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of("\"'");
  return std::string(s.substr(b, e - b + 1));
}

// The last path element of a load's source, without one trailing ".rb".
std::string LoadBaseName(std::string_view source) {
  // Trace: ../lib/util.rb loses .rb and keeps util after the last slash; a/ loses its trailing
  // slash and gives a; a source made only of slashes gives "/".
  if (source.size() >= 3 && source.ends_with(".rb")) source.remove_suffix(3);
  // An empty source, as for require with a variable, gives ".".
  if (source.empty()) return ".";
  while (source.size() > 1 && source.back() == '/') source.remove_suffix(1);
  if (source == "/") return "/";
  size_t slash = source.rfind('/');
  if (slash != std::string_view::npos) source.remove_prefix(slash + 1);
  return std::string(source);
}

std::optional<Import> parseRubyRequireCall(TSNode node, std::string_view content) {
  std::string_view method = rubyCallMethodName(node, content);
  // The receiver is never taken as the method name, so loader.require 'x/y.rb' and YAML.load(text)
  // are read as loads too.
  if (method != "require" && method != "require_relative" && method != "load") return std::nullopt;
  std::string source;
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "argument_list") {
      if (std::optional<TSNode> str = FirstChildOfType(child, "string")) source = extractRubyStringContent(*str, content);
    } else if (type == "string") {
      source = extractRubyStringContent(child, content);
    }
  });
  Import imp{.Source = source, .Range = nodeRange(node)};
  // require_relative is always relative; require and load are relative only when the path starts
  // with ./ or ../.
  imp.IsRelative = method == "require_relative" || source.starts_with("./") || source.starts_with("../");
  imp.Default = LoadBaseName(source);
  return imp;
}

// Upper-cases the first character of a UTF-8 piece: ASCII letters, and the
// Latin-1 Supplement, Latin Extended-A, Greek and Cyrillic letters whose
// simple mapping is a fixed offset; others stay as they are.
std::string UpperFirst(std::string_view piece) {
  std::string out(piece);
  if (out.empty()) return out;
  unsigned char c = static_cast<unsigned char>(out[0]);
  if (c < 0x80) {
    if (c >= 'a' && c <= 'z') out[0] = static_cast<char>(c - 32);
    return out;
  }
  if (out.size() < 2) return out;
  unsigned char d = static_cast<unsigned char>(out[1]);
  // Only two-byte sequences are mapped. Example: é is C3 A9, which gives code point E9; that maps
  // to C9, which is re-encoded as C3 89.
  uint32_t cp = ((c & 0x1F) << 6) | (d & 0x3F);
  if ((c & 0xE0) != 0xC0) return out;  // three- and four-byte characters are left alone
  uint32_t up = cp;
  if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) up = cp - 0x20;
  else if (cp == 0xFF) up = 0x178;
  else if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 && cp != 0x17F) {
    // In Latin Extended-A, capital and small letters alternate. In 100–137 and 14A–177 the small
    // letter is odd (101 -> 100); elsewhere it is even (142 -> 141).
    bool odd_lower = (cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177);
    if (odd_lower ? (cp % 2 == 1) : (cp % 2 == 0 && cp != 0x178)) up = cp - 1;
  } else if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) up = cp - 0x20;
  else if (cp >= 0x430 && cp <= 0x44F) up = cp - 0x20;
  else if (cp >= 0x450 && cp <= 0x45F) up = cp - 0x50;
  // Every target is below 800, so a mapped character always fits back into two bytes.
  if (up == cp) return out;
  std::string enc;
  enc += static_cast<char>(0xC0 | (up >> 6));
  enc += static_cast<char>(0x80 | (up & 0x3F));
  return enc + out.substr(2);
}

// Class name from an association argument: line_item -> LineItem.
std::string rubySnakeToCamel(std::string_view s) {
  std::string out;
  size_t start = 0;
  // The loop runs while start <= size so that the last piece is taken. Empty pieces from leading,
  // trailing or doubled underscores add nothing, so _a__b_ gives AB.
  while (start <= s.size()) {
    size_t end = s.find('_', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out += UpperFirst(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The naive singular of an association name: categories -> category,
// addresses -> address, wolves -> wolf, posts -> post.
std::string rubyInflectSingularize(std::string_view s) {
  // The rules are tried in order: ies becomes y (series -> sery), ses loses es (buses -> bus), ves
  // becomes f; a word ending in ss or us, or not in s, stays as it is (glass, status).
  if (s.size() >= 3 && s.ends_with("ies")) return std::string(s.substr(0, s.size() - 3)) + "y";
  if (s.ends_with("ses")) return std::string(s.substr(0, s.size() - 2));
  if (s.size() >= 3 && s.ends_with("ves")) return std::string(s.substr(0, s.size() - 3)) + "f";
  if (s.empty() || !s.ends_with("s") || s.ends_with("ss") || s.ends_with("us")) return std::string(s);
  return std::string(s.substr(0, s.size() - 1));
}

}  // namespace

// Runs three walks in a fixed order. The first collects explicit loads and every name a class or
// module defines, and all of these must be known before any constant is judged. The second emits
// the constants the file uses, and the third the classes that association calls name. So autoload
// imports follow all explicit loads, and used constants come before association classes.
std::vector<Import> extractRubyImports(TSNode root, std::string_view content) {
  std::vector<Import> out;
  std::unordered_set<std::string_view> defined;
  std::unordered_set<std::string> emitted;
  // Name nodes of class and module definitions, by node identity.
  std::unordered_set<const void*> defining;

  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "call") {
      if (std::optional<Import> imp = parseRubyRequireCall(node, content)) out.push_back(std::move(*imp));
    } else if (type == "class" || type == "module") {
      ForEachChild(node, [&](TSNode child) {
        // Definitions anywhere in the file count, so a use that comes before its class or module
        // is still not imported.
        if (IsRubyName(NodeType(child))) defined.insert(NodeText(child, content));
      });
      // The defining name node is remembered by identity, so the second walk does not count the
      // definition itself as a use.
      if (std::optional<TSNode> name = DefinedNameNode(node)) defining.insert(name->id);
    }
  });

  auto emit = [&](std::string name, TSNode at) {
    // Each name is emitted once, at its first use; empty names, names defined in the file and
    // standard names are skipped.
    if (name.empty() || defined.contains(name) || isRubyStdlibConstant(name) || emitted.contains(name)) return;
    emitted.insert(name);
    out.push_back(Import{.Source = "autoload:" + name, .Default = name, .Range = nodeRange(at)});
  };

  WalkWithParents(root, [&](TSNode node, TSNode parent) {
    std::string_view type = NodeType(node);
    if (!IsRubyName(type)) return;
    std::string_view parent_type = NodeType(parent);
    // The parts of a path are skipped, so Admin::AuditLog is emitted whole, from its outermost
    // scope_resolution node.
    if (parent_type == "scope_resolution") return;
    if ((parent_type == "class" || parent_type == "module") && defining.contains(node.id)) return;
    // Only a plain-constant superclass is skipped; a path superclass such as ActiveRecord::Base
    // reaches emit and is dropped there as standard.
    if (type == "constant" && parent_type == "superclass") return;
    emit(std::string(NodeText(node, content)), node);
  });

  WalkPreOrder(root, [&](TSNode node) {
    if (NodeType(node) != "call") return;
    RubyDeclarationCall call = readRubyDeclarationCall(node, content);
    if (call.argument.empty()) return;
    // has_many :line_items gives LineItem after singularising. has_one and belongs_to keep the
    // name as written.
    if (call.method == "has_many" || call.method == "has_and_belongs_to_many") {
      emit(rubySnakeToCamel(rubyInflectSingularize(call.argument)), node);
    } else if (call.method == "has_one" || call.method == "belongs_to") {
      emit(rubySnakeToCamel(call.argument), node);
    }
  });
  return out;
}

namespace {

// user.save is a method call on user: the receiver is the object, never the
// callee's name.
std::optional<CallSite> parseRubyCallExpression(TSNode node, std::string_view content) {
  CallSite site{.Range = nodeRange(node)};
  // The first non-receiver identifier is the name. A receiver identifier or a constant child
  // becomes the object, a receiver call becomes "(call)", and self becomes "self". Receivers such
  // as Foo::Bar or @user leave the object empty, so IsMethodCall stays false.
  ForEachCallChild(node, [&](TSNode child, bool is_receiver) {
    std::string_view type = NodeType(child);
    if (type == "identifier") {
      if (is_receiver) {
        if (site.CalleeObject.empty()) site.CalleeObject = NodeText(child, content);
      } else if (site.CalleeName.empty()) {
        site.CalleeName = NodeText(child, content);
      }
    } else if (type == "constant") {
      if (site.CalleeObject.empty()) site.CalleeObject = NodeText(child, content);
    } else if (type == "call") {
      site.CalleeObject = "(call)";
    } else if (type == "self") {
      site.CalleeObject = "self";
    }
  });
  site.IsMethodCall = !site.CalleeObject.empty();
  // Loads are reported by the import walk, so they are not also listed as calls.
  if (site.CalleeName == "require" || site.CalleeName == "require_relative" || site.CalleeName == "load") {
    return std::nullopt;
  }
  return site;
}

bool IsVisibilityScope(std::string_view type) {
  return type == "class" || type == "module" || type == "singleton_class";
}

}  // namespace

std::vector<CallSite> extractRubyCallSites(TSNode root, std::string_view content) {
  std::vector<CallSite> out;
  // The walk is pre-order, so in foo.bar.baz the outer call baz comes before bar.
  WalkPreOrder(root, [&](TSNode node) {
    if (NodeType(node) != "call") return;
    if (std::optional<CallSite> site = parseRubyCallExpression(node, content)) out.push_back(std::move(*site));
  });
  return out;
}

std::vector<std::string> extractRubyExports(TSNode root, std::string_view content) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  auto add = [&](std::string_view name) {
    // The set holds views into content and keeps the first occurrence of each name, in walk order.
    if (!name.empty() && seen.insert(name).second) out.emplace_back(name);
  };
  // The visibility of each open class or module body; the outermost entry
  // is the file's own top level. Every body starts public.
  std::vector<bool> is_public{true};
  auto set_visibility = [&](std::string_view word) {
    if (word == "private" || word == "protected") {
      is_public.back() = false;
    } else if (word == "public") {
      is_public.back() = true;
    }
  };
  WalkWithParents(
      root,
      [&](TSNode node, TSNode parent) {
        std::string_view type = NodeType(node);
        if (type == "call") {
          // A call named private, as in private :step, switches the flag for the rest of the body;
          // it does not act on the names it is given.
          set_visibility(rubyCallMethodName(node, content));
        } else if (type == "identifier") {
          // A bare private/protected/public line is an identifier statement.
          std::string_view parent_type = NodeType(parent);
          // Only a bare word directly in a body, or at top level, is a switch; in private = 1 the
          // identifier's parent is the assignment.
          if (parent_type == "body_statement" || parent_type == "program") set_visibility(NodeText(node, content));
        } else if (type == "class" || type == "module" || type == "assignment") {
          // Class, module and constant names are exported whatever the flag says. A path name such
          // as Admin::User has no constant child, so it gives nothing.
          add(FirstChildText(node, "constant", content));
        } else if (type == "method") {
          if (!is_public.back()) return;
          std::string_view name = FirstChildText(node, "identifier", content);
          if (!name.starts_with("_")) add(name);
        } else if (type == "singleton_method") {
          if (!is_public.back()) return;
          ForEachChild(node, [&](TSNode child) {
            if (NodeType(child) != "identifier") return;
            std::string_view name = NodeText(child, content);
            // In def obj.meth both identifiers, obj and meth, are exported; self is not.
            if (name != "self" && !name.starts_with("_")) add(name);
          });
        }
        // The entry is pushed after the node's own name is handled, so that name falls under the
        // enclosing flag. Only named nodes count, which leaves out the class and module keyword
        // tokens of the same type.
        if (IsVisibilityScope(type) && ts_node_is_named(node)) is_public.push_back(true);
      },
      [&](TSNode node) {
        // Popping on leave brings back the outer body's flag; the size check keeps the top-level
        // entry.
        if (IsVisibilityScope(NodeType(node)) && ts_node_is_named(node) && is_public.size() > 1) is_public.pop_back();
      });
  return out;
}

}  // namespace zov::core::parse
