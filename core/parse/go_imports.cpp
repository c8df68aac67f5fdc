// Imports, call sites and exports of Go, each from its own pre-order walk of
// the Go grammar's tree.
#include <string>
#include <unordered_set>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

std::string_view TrimQuotes(std::string_view s) {
  // Strips whole runs of double quotes, single quotes and backticks from each end independently,
  // so both "\"fmt\"" and "`net/http`" reduce to the bare path.
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  return s;
}

// Local to the project: a path relative to the importing package, or one
// below an internal directory, which only the enclosing tree may import.
bool IsRelativeGoPath(std::string_view path) {
  // "internal/x" and "a/internal" do not count, because the check requires slashes on both sides
  // of "internal".
  return path.starts_with("./") || path.starts_with("../") || path.find("/internal/") != std::string_view::npos;
}

// With no alias, Default is the text after the last slash, so "mod/pkg/v2" gives "v2". A dot alias
// sets only Namespace and leaves Default empty. Any other alias, "_" included, becomes Default as
// written.
Import parseGoImportSpec(TSNode spec, std::string_view content) {
  Import imp{.Range = nodeRange(spec)};
  std::string_view alias;
  bool have_alias = false;
  ForEachChild(spec, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "package_identifier" || type == "dot" || type == "blank_identifier") {
      alias = NodeText(child, content);
      have_alias = true;
    } else if (type == "interpreted_string_literal" || type == "raw_string_literal") {
      imp.Source = TrimQuotes(NodeText(child, content));
    }
  });
  imp.IsRelative = IsRelativeGoPath(imp.Source);
  if (!have_alias) {
    // A path with no slash, such as "fmt", is its own default name.
    size_t slash = imp.Source.rfind('/');
    imp.Default = slash == std::string::npos ? imp.Source : imp.Source.substr(slash + 1);
  } else if (alias == ".") {
    imp.Namespace = ".";
  } else {
    imp.Default = alias;
  }
  return imp;
}

void parseGoImportDeclaration(TSNode node, std::string_view content, std::vector<Import>& out) {
  // A declaration holds either one spec directly or a parenthesised list, and both are emitted in
  // source order.
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "import_spec") {
      out.push_back(parseGoImportSpec(child, content));
    } else if (type == "import_spec_list") {
      ForEachChild(child, [&](TSNode spec) {
        if (NodeType(spec) == "import_spec") out.push_back(parseGoImportSpec(spec, content));
      });
    }
  });
}

// Object: the chain's leftmost identifier, or "(call)" when it starts from a
// call; name: the last field.
void parseGoSelectorExpression(TSNode node, std::string_view content, CallSite& site) {
  // For "s.client.Do", the nested selector is visited first: it sets the object to "s" and the
  // name to "client", and then the outer field overwrites the name with "Do". An operand that is
  // neither an identifier nor a call, such as an index expression, leaves the object empty.
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier") {
      if (site.CalleeObject.empty()) site.CalleeObject = NodeText(child, content);
    } else if (type == "call_expression") {
      // Overwrites unconditionally, so a chain rooted in a call always reports "(call)" as its
      // object.
      site.CalleeObject = "(call)";
    } else if (type == "field_identifier") {
      site.CalleeName = NodeText(child, content);
    } else if (type == "selector_expression") {
      parseGoSelectorExpression(child, content, site);
    }
  });
}

std::optional<CallSite> parseGoCallExpression(TSNode node, std::string_view content) {
  // Callees that are neither names, selectors nor parenthesised expressions yield no site. For
  // "f()()" only the inner call counts; the walk reaches it as a separate node.
  TSNode callee = ts_node_child(node, 0);
  if (ts_node_is_null(callee)) return std::nullopt;
  CallSite site{.Range = nodeRange(node)};
  std::string_view type = NodeType(callee);
  if (type == "identifier") {
    site.CalleeName = NodeText(callee, content);
  } else if (type == "selector_expression") {
    site.IsMethodCall = true;
    parseGoSelectorExpression(callee, content, site);
  } else if (type == "parenthesized_expression") {
    // Takes only an identifier directly inside the parentheses; a parenthesised function literal
    // still yields a site, with an empty name.
    site.CalleeName = FirstChildText(callee, "identifier", content);
  } else {
    return std::nullopt;
  }
  return site;
}

// Only ASCII capitals count, so a name starting with a non-ASCII capital letter is not exported.
bool IsExportedGoName(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

}  // namespace

std::vector<Import> extractGoImports(TSNode root, std::string_view content) {
  std::vector<Import> out;
  WalkPreOrder(root, [&](TSNode node) {
    if (NodeType(node) == "import_declaration") parseGoImportDeclaration(node, content, out);
  });
  return out;
}

std::vector<CallSite> extractGoCallSites(TSNode root, std::string_view content) {
  std::vector<CallSite> out;
  WalkPreOrder(root, [&](TSNode node) {
    // Pre-order puts each call before the calls nested in its callee or arguments, so
    // "a(b(c.d()))" yields a, b, c.d.
    if (NodeType(node) != "call_expression") return;
    if (std::optional<CallSite> site = parseGoCallExpression(node, content)) out.push_back(std::move(*site));
  });
  return out;
}

std::vector<std::string> extractGoExports(TSNode root, std::string_view content) {
  std::vector<std::string> out;
  // Views into content dedupe by text, so the same name on several receivers or declarations is
  // listed once, at its first occurrence.
  std::unordered_set<std::string_view> seen;
  auto candidate = [&](std::string_view name) {
    if (IsExportedGoName(name) && seen.insert(name).second) out.emplace_back(name);
  };
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "function_declaration") {
      candidate(FirstChildText(node, "identifier", content));
    } else if (type == "method_declaration") {
      candidate(FirstChildText(node, "field_identifier", content));
    } else if (type == "type_spec") {
      candidate(FirstChildText(node, "type_identifier", content));
    } else if (type == "var_spec" || type == "const_spec") {
      ForEachChild(node, [&](TSNode child) {
        if (NodeType(child) == "identifier") candidate(NodeText(child, content));
      });
    }
  });
  return out;
}

}  // namespace zov::core::parse
