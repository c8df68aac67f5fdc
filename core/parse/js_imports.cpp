// Imports, exports and call sites of JavaScript and TypeScript, the generic
// extractors for every language key without its own. On trees of other
// grammars they find none of the node types they look for and yield nothing.
#include <optional>
#include <string>

#include "core/parse/extractors.h"
#include "core/parse/js_walk.h"

namespace zov::core::parse {
namespace {

// A module specifier: the literal's text without its quotes and backticks.
std::string_view StripQuotes(std::string_view s) {
  // Any run of quote characters is trimmed from both ends, e.g. 'react' with its quotes gives
  // react.
  constexpr std::string_view quotes = "\"'`";
  size_t b = s.find_first_not_of(quotes);
  // Empty or all-quote text gives an empty view.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(quotes);
  return s.substr(b, e - b + 1);
}

bool IsRelativeSource(std::string_view source) {
  // Only the first character counts, so "/opt/a" and ".env" are relative while "node:fs" is a
  // package.
  return !source.empty() && (source[0] == '.' || source[0] == '/');
}

// --- call sites ---

// The object is the leftmost plain name of the chain, the name its last
// property. Nested member expressions are stepped through on the cursor
// rather than by recursion, so a long chain cannot exhaust the stack.
void parseMemberExpression(TSNode node, std::string_view content, CallSite& site) {
  bool at_top = true;
  // The callback's return decides whether the walk enters a node's children: the top node and
  // nested member expressions are entered, all others are not.
  WalkPreOrder(node, [&](TSNode n) {
    if (at_top) {
      at_top = false;
      return true;
    }
    std::string_view type = NodeType(n);
    if (type == "this") {
      site.CalleeObject = "this";
    } else if (type == "identifier") {
      // Only the first identifier sets the object, so the leftmost name of the chain stands.
      if (site.CalleeObject.empty()) site.CalleeObject = NodeText(n, content);
    } else if (type == "call_expression") {
      // A call in the chain, as in fetch(url).then, is not entered and stands as "(call)".
      site.CalleeObject = "(call)";
    } else if (type == "member_expression") {
      return true;
    } else if (type == "property_identifier") {
      // Each property met overwrites the name, so the last stands: a.b.c gives object "a" and name
      // "c".
      site.CalleeName = NodeText(n, content);
    }
    // Other forms set nothing: super.init leaves the object empty and obj.#p leaves the name
    // empty.
    return false;
  });
}

std::optional<CallSite> parseCallExpression(TSNode node, std::string_view content) {
  // A node without children has no callee.
  if (ts_node_child_count(node) == 0) return std::nullopt;
  CallSite site{.Range = nodeRange(node)};
  TreeCursor c(node);
  // The first child of a call is its callee.
  ts_tree_cursor_goto_first_child(c.get());
  TSNode callee = c.Node();
  std::string_view type = NodeType(callee);
  if (type == "identifier") {
    site.CalleeName = NodeText(callee, content);
  } else if (type == "member_expression") {
    site.IsMethodCall = true;
    parseMemberExpression(callee, content, site);
  } else if (type == "parenthesized_expression") {
    // "(fn)" gives "fn"; a parenthesised function expression has no identifier child and yields a
    // site with an empty name.
    site.CalleeName = FirstChildText(callee, "identifier", content);
  } else {
    // Other callees, such as a call, a subscript or the import keyword, give no site, so f()()
    // reports only the inner f.
    return std::nullopt;
  }
  return site;
}

// --- imports ---

void parseNamedImports(TSNode node, std::string_view content, Import& imp) {
  ForEachChild(node, [&](TSNode spec) {
    if (NodeType(spec) != "import_specifier") return;
    std::string_view imported, local;
    bool first = true;
    ForEachChild(spec, [&](TSNode child) {
      if (NodeType(child) != "identifier") return;
      // The first identifier is the imported name and also the local one unless an alias follows,
      // e.g. "b as c" maps c to b.
      if (first) {
        imported = local = NodeText(child, content);
        first = false;
      } else {
        local = NodeText(child, content);
      }
    });
    // Keyed by local name, so a later specifier with the same local name replaces the earlier one;
    // a string-literal imported name is no identifier, so 'x-y' as z records z=z.
    if (!imported.empty()) imp.Named[std::string(local)] = std::string(imported);
  });
}

void parseNamespaceImport(TSNode node, std::string_view content, Import& imp) {
  if (std::optional<TSNode> id = FirstChildOfType(node, "identifier")) imp.Namespace = NodeText(*id, content);
}

void parseImportClause(TSNode node, std::string_view content, Import& imp) {
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier") {
      // A bare identifier in the clause is the default import.
      imp.Default = NodeText(child, content);
    } else if (type == "named_imports") {
      parseNamedImports(child, content, imp);
    } else if (type == "namespace_import") {
      parseNamespaceImport(child, content, imp);
    }
  });
}

std::optional<Import> parseImportStatement(TSNode node, std::string_view content) {
  Import imp{.Range = nodeRange(node)};
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "import_clause") {
      parseImportClause(child, content, imp);
    } else if (type == "string" || type == "string_fragment") {
      imp.Source = StripQuotes(NodeText(child, content));
      imp.IsRelative = IsRelativeSource(imp.Source);
    }
  });
  // A statement without a source string yields no import.
  if (imp.Source.empty()) return std::nullopt;
  return imp;
}

// import(x) and require(x): the callee must match, the second child must be
// the arguments; a specifier that is no string literal leaves Source empty.
std::optional<Import> parseCallImport(TSNode node, std::string_view content, bool require) {
  TSNode first{}, second{};
  int i = 0;
  ForEachChild(node, [&](TSNode child) {
    (i == 0 ? first : second) = child;
    // Takes at most the first two children: returning false after the second ends the iteration.
    return ++i < 2;
  });
  if (i < 1) return std::nullopt;
  if (require) {
    // The callee must be an identifier spelled exactly require.
    if (NodeType(first) != "identifier" || NodeText(first, content) != "require") return std::nullopt;
  } else if (NodeType(first) != "import") {
    return std::nullopt;
  }
  // Without an arguments node as the second child the call is no import.
  if (i < 2 || NodeType(second) != "arguments") return std::nullopt;
  Import imp{.Range = nodeRange(node)};
  // Only a direct string argument gives a source; a template string or a variable leaves Source
  // empty, and the import is still returned with IsRelative false.
  if (std::optional<TSNode> str = FirstChildOfType(second, "string")) {
    imp.Source = StripQuotes(NodeText(*str, content));
  }
  imp.IsRelative = IsRelativeSource(imp.Source);
  return imp;
}

std::optional<Import> parseDynamicImport(TSNode node, std::string_view content) {
  return parseCallImport(node, content, false);
}

std::optional<Import> parseRequireCall(TSNode node, std::string_view content) {
  return parseCallImport(node, content, true);
}

std::optional<Import> parseReexportSource(TSNode node, std::string_view content) {
  // Any export statement with a string child matches, so export default 'text' reads as an import
  // of "text"; export { a } without from yields nothing.
  std::optional<TSNode> str = FirstChildOfType(node, "string");
  if (!str) return std::nullopt;
  Import imp{.Source = std::string(StripQuotes(NodeText(*str, content))), .Range = nodeRange(node)};
  // An empty literal yields no import.
  if (imp.Source.empty()) return std::nullopt;
  imp.IsRelative = IsRelativeSource(imp.Source);
  return imp;
}

// --- exports ---

void parseExportClause(TSNode node, std::string_view content, std::vector<std::string_view>& out) {
  ForEachChild(node, [&](TSNode spec) {
    if (NodeType(spec) != "export_specifier") return;
    // The first identifier is the local name, so "b as c" exports "b".
    if (std::optional<TSNode> id = FirstChildOfType(spec, "identifier")) out.push_back(NodeText(*id, content));
  });
}

void extractVarNames(TSNode node, std::string_view content, std::vector<std::string_view>& out) {
  ForEachChild(node, [&](TSNode decl) {
    if (NodeType(decl) != "variable_declarator") return;
    // Only declarators with a direct identifier child count; for "{ v } = cfg" that child is the
    // initializer, giving "cfg".
    if (std::optional<TSNode> id = FirstChildOfType(decl, "identifier")) out.push_back(NodeText(*id, content));
  });
}

// extractFunctionName and extractClassName: the first identifier child.
std::string_view extractDeclarationName(TSNode node, std::string_view content) {
  return FirstChildText(node, "identifier", content);
}

void parseExportStatement(TSNode node, std::string_view content, std::vector<std::string_view>& out) {
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    // A direct identifier is a default export of a name, as in export default handler.
    if (type == "identifier") {
      out.push_back(NodeText(child, content));
    } else if (type == "export_clause") {
      parseExportClause(child, content, out);
    } else if (type == "class_declaration" || type == "function_declaration") {
      std::string_view name = extractDeclarationName(child, content);
      // A declaration without an identifier is dropped; generator declarations and export * as ns
      // match no branch and add nothing.
      if (!name.empty()) out.push_back(name);
    } else if (type == "lexical_declaration" || type == "variable_declaration") {
      extractVarNames(child, content, out);
    }
  });
}

}  // namespace

void visitCallNode(TSNode node, std::string_view content, std::vector<CallSite>& out) {
  // Other node types are ignored, so the visitor can run on every node of a walk.
  if (NodeType(node) != "call_expression") return;
  if (std::optional<CallSite> site = parseCallExpression(node, content)) out.push_back(std::move(*site));
}

void visitImportNode(TSNode node, std::string_view content, std::vector<Import>& out) {
  std::string_view type = NodeType(node);
  std::optional<Import> imp;
  if (type == "import_statement") {
    imp = parseImportStatement(node, content);
  } else if (type == "export_statement") {
    imp = parseReexportSource(node, content);
  } else if (type == "call_expression") {
    imp = parseDynamicImport(node, content);
    // A call that is neither import(...) nor require(...) yields nothing; a require call is also
    // reported as a call site by visitCallNode.
    if (!imp) imp = parseRequireCall(node, content);
  }
  if (imp) out.push_back(std::move(*imp));
}

void ExportCollector::Visit(TSNode node, std::string_view content) {
  if (NodeType(node) != "export_statement") return;
  // names is scratch space reused per statement, while seen spans the whole walk, so a name
  // exported twice is kept once, at its first place.
  names.clear();
  parseExportStatement(node, content, names);
  for (std::string_view n : names) {
    if (seen.insert(n).second) out.emplace_back(n);
  }
}

std::vector<CallSite> extractCallSites(TSNode root, std::string_view content) {
  std::vector<CallSite> out;
  WalkPreOrder(root, [&](TSNode node) { visitCallNode(node, content, out); });
  return out;
}

std::vector<Import> extractImports(TSNode root, std::string_view content) {
  std::vector<Import> out;
  WalkPreOrder(root, [&](TSNode node) { visitImportNode(node, content, out); });
  return out;
}

std::vector<std::string> extractExports(TSNode root, std::string_view content) {
  ExportCollector exports;
  WalkPreOrder(root, [&](TSNode node) { exports.Visit(node, content); });
  return std::move(exports.out);
}

FullAnalysis analyzeJavaScript(TSNode root, std::string_view content) {
  FullAnalysis a;
  ExportCollector exports;
  WalkPreOrder(root, [&](TSNode node) {
    // One walk feeds all four outputs; each visitor ignores nodes not its own, so the order of the
    // calls here changes no list.
    visitSymbolNode(node, content, a.Symbols);
    visitImportNode(node, content, a.Calls.Imports);
    visitCallNode(node, content, a.Calls.Calls);
    exports.Visit(node, content);
  });
  a.Calls.Exports = std::move(exports.out);
  return a;
}

}  // namespace zov::core::parse
