// Imports (use and extern crate declarations, modules kept in other files),
// call sites (calls, method calls, path calls, macro invocations) and
// exports (items with a visibility modifier) of Rust.
#include <string>
#include <unordered_set>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

// The child type to read comes from ExportNameChild, so it is identifier or type_identifier
// depending on the item.
std::string_view extractRustItemName(TSNode node, std::string_view content, std::string_view type) {
  return FirstChildText(node, type, content);
}

// A brace group whose members are paths (std::{fs, io::Read}, or nested
// groups): each member's last name is entered, so the group gives fs and
// Read rather than a piece of its own punctuation. Aliases are passed over.
void addRustGroupLeaves(std::string_view group, Import& imp) {
  // Everything except braces, commas, colons and whitespace is read as part of a name. That is why
  // * and as arrive here as names.
  auto is_name = [](char c) { return c != '{' && c != '}' && c != ',' && c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  bool skip_next = false;
  for (size_t i = 0; i < group.size();) {
    if (!is_name(group[i])) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < group.size() && is_name(group[end])) end++;
    std::string_view name = group.substr(i, end - i);
    // A name followed, after any whitespace, by :: is a path segment rather than a leaf. In
    // io::Read only Read is entered.
    size_t next = group.find_first_not_of(" \t\r\n", end);
    bool is_path = next != std::string_view::npos && group.substr(next, 2) == "::";
    // The word as sets skip_next so the alias after it is passed over. The original name before as
    // has already been entered, so d as e enters d.
    if (skip_next) {
      skip_next = false;
    } else if (name == "as") {
      skip_next = true;
    } else if (!is_path && name != "*") {
      imp.Named[std::string(name)] = std::string(name);
    }
    i = end;
  }
}

Import parseRustUseDeclaration(TSNode node, std::string_view content) {
  Import imp{.Range = nodeRange(node)};
  // Source becomes the text of the last child of a listed type. A renaming such as Result as
  // FmtResult matches none of them, so Source and Default stay empty.
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier" || type == "use_wildcard" || type == "scoped_use_list" || type == "scoped_identifier") {
      imp.Source = NodeText(child, content);
    }
  });
  std::string_view source = imp.Source;
  imp.IsRelative = source.starts_with("crate::") || source.starts_with("super::") || source.starts_with("self::");
  std::vector<std::string_view> parts;
  // Splits on ::, so std::collections::HashMap gives std, collections and HashMap. The loop always
  // pushes at least once, so front() below always has an element, even for an empty source.
  for (size_t start = 0;;) {
    size_t sep = source.find("::", start);
    if (sep == std::string_view::npos) {
      parts.push_back(source.substr(start));
      break;
    }
    parts.push_back(source.substr(start, sep - start));
    start = sep + 2;
  }
  imp.Default = parts.front();
  // A single segment such as serde gives a Default but no named entries.
  if (parts.size() == 1) return imp;
  size_t brace = source.find('{');
  // A :: after the brace means the group holds paths, as in std::{fs, io::Read}. The split above
  // also cut inside the group, so parts.back() would be the fragment Read} and the whole group is
  // scanned instead.
  if (brace != std::string_view::npos && source.find("::", brace) != std::string_view::npos) {
    addRustGroupLeaves(source.substr(brace), imp);
    return imp;
  }
  std::string_view last = parts.back();
  // A flat group is stripped of braces and split on commas, with each piece trimmed. {HashMap,
  // HashSet} enters HashMap and HashSet.
  if (last.starts_with("{")) {
    size_t b = last.find_first_not_of("{}");
    size_t e = last.find_last_not_of("{}");
    std::string_view group = b == std::string_view::npos ? std::string_view() : last.substr(b, e - b + 1);
    while (!group.empty()) {
      size_t comma = group.find(',');
      std::string_view piece = TrimSpace(group.substr(0, comma));
      if (!piece.empty()) imp.Named[std::string(piece)] = std::string(piece);
      if (comma == std::string_view::npos) break;
      group.remove_prefix(comma + 1);
    }
  } else if (last != "*") {
    imp.Named[std::string(last)] = std::string(last);
  }
  return imp;
}

Import parseRustExternCrate(TSNode node, std::string_view content) {
  // The first identifier is the crate name. In extern crate serde_json as json the alias
  // identifier comes later and is ignored.
  std::string name(FirstChildText(node, "identifier", content));
  return Import{.Source = name, .Default = name, .Range = nodeRange(node)};
}

CallSite parseRustCallExpression(TSNode node, std::string_view content) {
  CallSite site{.Range = nodeRange(node)};
  // A plain or path callee fills CalleeName. Other callee shapes, such as a turbofish or a
  // parenthesised expression, leave the name empty.
  ForEachChild(node, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "identifier" || type == "scoped_identifier") {
      site.CalleeName = NodeText(child, content);
    } else if (type == "field_expression") {
      site.IsMethodCall = true;
      // The receiver is the leading identifier. Any other first child, such as self or a nested
      // call in iter.map(f).collect(), makes it (expr). The field name is the method.
      ForEachChild(child, [&](TSNode part) {
        std::string_view t = NodeType(part);
        if (t == "identifier") {
          if (site.CalleeObject.empty()) site.CalleeObject = NodeText(part, content);
        } else if (t == "field_identifier") {
          site.CalleeName = NodeText(part, content);
        } else if (site.CalleeObject.empty()) {
          site.CalleeObject = "(expr)";
        }
      });
    }
  });
  return site;
}

CallSite parseRustMacroInvocation(TSNode node, std::string_view content) {
  CallSite site{.Range = nodeRange(node)};
  // Only a direct identifier child is read, so log::info!(x) gets an empty name. println! keeps
  // its bang: println!.
  if (std::optional<TSNode> id = FirstChildOfType(node, "identifier")) {
    site.CalleeName = std::string(NodeText(*id, content)) + "!";
  }
  return site;
}

// The name child of each item type that can be exported.
std::string_view ExportNameChild(std::string_view type) {
  // Types not listed here give an empty result, and the export walk skips them.
  if (type == "function_item" || type == "const_item" || type == "static_item" || type == "mod_item") {
    return "identifier";
  }
  if (type == "struct_item" || type == "enum_item" || type == "trait_item" || type == "type_item") {
    return "type_identifier";
  }
  return {};
}

}  // namespace

std::vector<Import> extractRustImports(TSNode root, std::string_view content) {
  std::vector<Import> out;
  // Pre-order keeps imports in source order and includes uses nested in function bodies.
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "use_declaration") {
      out.push_back(parseRustUseDeclaration(node, content));
    } else if (type == "extern_crate_declaration") {
      out.push_back(parseRustExternCrate(node, content));
    } else if (type == "mod_item" && !FirstChildOfType(node, "declaration_list")) {
      std::string name(FirstChildText(node, "identifier", content));
      if (name.empty()) return;
      out.push_back(Import{.Source = "mod:" + name, .Default = name, .IsRelative = true, .Range = nodeRange(node)});
    }
  });
  return out;
}

std::vector<CallSite> extractRustCallSites(TSNode root, std::string_view content) {
  std::vector<CallSite> out;
  // Pre-order puts an enclosing call before the calls inside it, so iter.map(f).collect() gives
  // collect and then map.
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view type = NodeType(node);
    if (type == "call_expression") {
      out.push_back(parseRustCallExpression(node, content));
    } else if (type == "macro_invocation") {
      out.push_back(parseRustMacroInvocation(node, content));
    }
  });
  return out;
}

std::vector<std::string> extractRustExports(TSNode root, std::string_view content) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  // Any visibility form counts (pub, pub(crate), pub(super)) at any depth, including impl blocks
  // and private modules. seen drops later repeats, so two impls that each have pub fn new give one
  // new. The views in seen point into content.
  WalkPreOrder(root, [&](TSNode node) {
    std::string_view name_child = ExportNameChild(NodeType(node));
    if (name_child.empty() || !FirstChildOfType(node, "visibility_modifier")) return;
    std::string_view name = extractRustItemName(node, content, name_child);
    if (!name.empty() && seen.insert(name).second) out.emplace_back(name);
  });
  return out;
}

}  // namespace zov::core::parse
