/*
 * Compares two versions of one source file and reports categorised changes. DetectChanges parses
 * both texts, then runs four passes in a fixed order over a shared Run: function additions,
 * removals and body edits; condition edits; literal edits; and parameter or export changes.
 * Changes recorded through Run::Add also carry the identifiers of symbols that SetSymbols
 * registered for the file and that overlap the change. Node pairing draws on a per-file work
 * budget. When that budget runs out, or one more change would pass the cap, the whole result
 * collapses to a single FILE_CONTENT_CHANGED change.
 */
#include "core/detect/detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "core/base/error.h"
#include "core/base/hex.h"

namespace zov::core::detect {

using parse::NodeText;
using parse::NodeType;
using parse::nodeRange;
using parse::ParsedFile;

namespace {

// How far apart (in start columns) two condition nodes on nearby rows may be
// and still be compared. Literal pairs use the tighter limit of 10.
constexpr int64_t kConditionColumnWindow = 100;
constexpr int64_t kConstantColumnWindow = 10;
// Pairs visited plus bytes compared, per file, before detection gives up.
constexpr int64_t kWorkLimit = 20'000'000;

bool TypeIn(std::string_view t, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), t) != types.end();
}

// Text of the first direct child that is an identifier or property identifier, or an empty view
// when there is none; callers treat empty as unnamed and skip the node.
std::string_view getFunctionName(TSNode n, std::string_view content) {
  std::string_view out;
  parse::ForEachChild(n, [&](TSNode c) {
    if (TypeIn(NodeType(c), {"identifier", "property_identifier"})) {
      out = NodeText(c, content);
      return false;
    }
    return true;
  });
  return out;
}

// Text of the first direct child that is a parameter list, or empty. compareFunctions compares
// these texts verbatim, so any edit inside the list, whitespace included, counts.
std::string_view getFunctionParams(TSNode n, std::string_view content) {
  std::string_view out;
  parse::ForEachChild(n, [&](TSNode c) {
    if (TypeIn(NodeType(c), {"formal_parameters", "method_parameters", "parameters"})) {
      out = NodeText(c, content);
      return false;
    }
    return true;
  });
  return out;
}

// The first block-like child wins. Failing that, an arrow function's last child is taken as its
// expression body, unless that child is the parameter list or the arrow token. Anything else
// yields empty, and empty bodies are never reported as changed.
std::string_view getFunctionBody(TSNode n, std::string_view content) {
  std::optional<TSNode> body;
  TSNode last{};
  bool any = false;
  parse::ForEachChild(n, [&](TSNode c) {
    if (!body && TypeIn(NodeType(c), {"block", "body_statement", "statement_block", "expression_statement"})) {
      body = c;
    }
    last = c;
    any = true;
  });
  if (body) return NodeText(*body, content);
  // An arrow function whose body is a bare expression.
  if (NodeType(n) == "arrow_function" && any && !TypeIn(NodeType(last), {"formal_parameters", "=>"})) {
    return NodeText(last, content);
  }
  return {};
}

// The first declarator of decl that holds a name and a function node of one
// of fnTypes.
std::pair<std::string_view, TSNode> declaredFunction(TSNode decl, std::string_view content,
                                                     std::initializer_list<std::string_view> fnTypes) {
  // Within each declarator, the last identifier child and the last matching function child are
  // kept. The first declarator holding both ends the search; if none does, the result has an empty
  // name and a null node.
  std::pair<std::string_view, TSNode> result{{}, TSNode{}};
  parse::ForEachChild(decl, [&](TSNode d) {
    if (NodeType(d) != "variable_declarator") return true;
    std::string_view name;
    std::optional<TSNode> fn;
    parse::ForEachChild(d, [&](TSNode c) {
      std::string_view t = NodeType(c);
      if (t == "identifier") name = NodeText(c, content);
      if (TypeIn(t, fnTypes)) fn = c;
    });
    if (!name.empty() && fn) {
      result = {name, *fn};
      return false;
    }
    return true;
  });
  return result;
}

std::pair<std::string_view, TSNode> getArrowFunctionName(TSNode decl, std::string_view content) {
  return declaredFunction(decl, content, {"arrow_function"});
}

std::pair<std::string_view, TSNode> getVariableFunctionName(TSNode decl, std::string_view content) {
  return declaredFunction(decl, content, {"function", "function_expression"});
}

FileRange RangeOf(std::string_view path, TSNode n) {
  parse::Range r = nodeRange(n);
  return FileRange{std::string(path), r.Start, r.End};
}

// Unlike the decoder in change.cpp, this one never throws. Integers are taken exactly; unsigned
// values above INT64_MAX and non-finite or huge doubles give nullopt; other doubles are truncated
// toward zero.
std::optional<int64_t> Coordinate(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
  double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(std::trunc(d));
}

std::optional<parse::Point> PointOf(const nlohmann::json& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  auto row = Coordinate(v[0]);
  auto col = Coordinate(v[1]);
  if (!row || !col) return std::nullopt;
  return parse::Point{*row, *col};
}

// Collects the changes of one DetectChanges call and keeps count of the
// work spent pairing nodes; once either runs over, the file is summarised.
struct Run {
  const Detector& det;
  std::string_view path;
  std::string_view fileID;
  std::string_view lang;
  // Borrowed from DetectChanges, whose locals outlive the run; the string views taken from their
  // contents depend on that.
  const ParsedFile& before;
  const ParsedFile& after;
  std::vector<ChangeType> changes;
  int64_t work = 0;
  // Sticky: once set, Add records nothing and each pass stops at its next check.
  bool overflow = false;

  std::string_view beforeText(TSNode n) const { return NodeText(n, before.Content()); }
  std::string_view afterText(TSNode n) const { return NodeText(n, after.Content()); }

  // Hitting the cap does more than drop this change: it sets overflow, which makes DetectChanges
  // discard everything gathered so far. The symbol list is the caller's leading entries followed
  // by the hex identifiers of registered symbols overlapping the node's range.
  void Add(std::string_view category, TSNode n, std::vector<std::string> leading) {
    if (overflow) return;
    if (changes.size() >= MaxChangesPerFile) {
      overflow = true;
      return;
    }
    ChangeType c;
    c.Category = std::string(category);
    FileRange fr = RangeOf(path, n);
    std::vector<std::string> syms = det.findOverlappingSymbols(fileID, parse::Range{fr.Start, fr.End});
    c.Evidence.FileRanges.push_back(std::move(fr));
    c.Evidence.Symbols = std::move(leading);
    c.Evidence.Symbols.insert(c.Evidence.Symbols.end(), std::make_move_iterator(syms.begin()),
                              std::make_move_iterator(syms.end()));
    changes.push_back(std::move(c));
  }

  // Adds units to the running total and reports whether the run may go on; once the total exceeds
  // kWorkLimit, overflow stays set.
  bool Spend(int64_t units) {
    work += units;
    if (work > kWorkLimit) overflow = true;
    return !overflow;
  }
};

// Functions are matched by name, so a renamed function shows up as one removal plus one addition.
// Additions and body changes point at after nodes; removals point at before nodes.
void detectFunctionChanges(Run& run) {
  auto beforeFns = GetAllFunctions(run.before, run.before.Content(), run.lang);
  auto afterFns = GetAllFunctions(run.after, run.after.Content(), run.lang);
  for (const auto& [name, fn] : afterFns) {
    if (!beforeFns.count(name)) run.Add(FUNCTION_ADDED, fn.Node, {"name:" + name});
  }
  for (const auto& [name, fn] : beforeFns) {
    if (afterFns.count(name) || run.overflow) continue;
    // Same cap rule as in Add, applied here because removals do not go through Add.
    if (run.changes.size() >= MaxChangesPerFile) {
      run.overflow = true;
      return;
    }
    // Positions in the before version, which the registered symbols do not describe.
    ChangeType c;
    c.Category = std::string(FUNCTION_REMOVED);
    c.Evidence.FileRanges.push_back(RangeOf(run.path, fn.Node));
    c.Evidence.Symbols.push_back("name:" + name);
    run.changes.push_back(std::move(c));
  }
  for (const auto& [name, fn] : afterFns) {
    auto it = beforeFns.find(name);
    if (it == beforeFns.end()) continue;
    const std::string& b = it->second.Body;
    // Bodies are compared as raw text. A side with an empty body never counts, so a function that
    // gains or loses its body is not reported here.
    if (!b.empty() && !fn.Body.empty() && b != fn.Body) run.Add(FUNCTION_BODY_CHANGED, fn.Node, {"name:" + name});
  }
}

// A node of one version identified by where it starts and what it says.
using NodeKey = std::tuple<int64_t, int64_t, size_t, std::string_view>;

// Two nodes share a key only if they start at the same point with the same text.
NodeKey KeyOf(TSNode n, std::string_view content) {
  TSPoint p = ts_node_start_point(n);
  std::string_view t = NodeText(n, content);
  return {p.row, p.column, t.size(), t};
}

// The nodes of one type in one version, by start row, each row in document
// (hence start-column) order, plus the set of their keys.
struct Rows {
  std::map<int64_t, std::vector<TSNode>> byRow;
  std::set<NodeKey> keys;
};

// Input order is kept within each row; the column lower_bound in ForNearby relies on that order
// running by start column.
Rows Index(const std::vector<TSNode>& nodes, std::string_view content) {
  Rows r;
  for (TSNode n : nodes) {
    r.byRow[ts_node_start_point(n).row].push_back(n);
    r.keys.insert(KeyOf(n, content));
  }
  return r;
}

// Calls visit(afterNode) for every after node within two rows and the column
// window of b, rows in offset order -2..2, each row in document order.
template <typename Visit>
void ForNearby(Run& run, const Rows& after, TSNode b, int64_t window, Visit&& visit) {
  // For b at row 10, column 40, with a window of 10, the after nodes visited start on rows 8 to 12
  // at columns 30 to 50 inclusive; each visit costs one work unit.
  TSPoint bp = ts_node_start_point(b);
  int64_t row = bp.row, col = bp.column;
  for (int64_t off = -2; off <= 2 && !run.overflow; ++off) {
    auto it = after.byRow.find(row + off);
    if (it == after.byRow.end()) continue;
    const std::vector<TSNode>& list = it->second;
    auto first = std::lower_bound(list.begin(), list.end(), col - window, [](TSNode n, int64_t c) {
      return int64_t(ts_node_start_point(n).column) < c;
    });
    for (auto a = first; a != list.end() && int64_t(ts_node_start_point(*a).column) <= col + window; ++a) {
      if (!run.Spend(1)) return;
      visit(*a);
      if (run.overflow) return;
    }
  }
}

// Whether a pair of differing texts should be looked at: a node whose text
// stands unchanged at the same place in the other version did not change.
bool Differs(Run& run, TSNode b, TSNode a, const Rows& beforeRows, const Rows& afterRows) {
  // Equal-length texts are charged their length before comparing, and identical texts are no
  // change. Otherwise the pair is dropped when either node's text still stands at its own start
  // point in the other version. For example, with 5 at (2,8) in both versions and 7 at (2,10)
  // after, pairing that 5 with the 7 is rejected.
  std::string_view bt = run.beforeText(b), at = run.afterText(a);
  if (bt.size() == at.size() && !run.Spend(int64_t(bt.size()))) return false;
  if (bt == at) return false;
  NodeKey bk = KeyOf(b, run.before.Content()), ak = KeyOf(a, run.after.Content());
  if (!run.Spend(int64_t(bt.size() + at.size()))) return false;
  return !afterRows.keys.count(bk) && !beforeRows.keys.count(ak);
}

// A child whose node type is an operator wins. Failing that, a child whose text is a comparison or
// logical operator is used; the slice from index 4 leaves out the four arithmetic operators. The
// result is empty when neither is found.
std::string_view findOperator(TSNode n, std::string_view content) {
  static constexpr std::array<std::string_view, 14> byType = {"+", "-",  "*",  "/",  "<",  ">",   "==",
                                                              "!=", "<=", ">=", "&&", "||", "===", "!=="};
  std::string_view out;
  parse::ForEachChild(n, [&](TSNode c) {
    std::string_view t = NodeType(c);
    if (std::find(byType.begin(), byType.end(), t) != byType.end()) {
      out = t;
      return false;
    }
    std::string_view text = NodeText(c, content);
    if (std::find(byType.begin() + 4, byType.end(), text) != byType.end()) {
      out = text;
      return false;
    }
    return true;
  });
  return out;
}

// Texts of the number nodes met in a pre-order walk, in source order, at one work unit per node
// visited.
std::vector<std::string_view> findNumbers(Run& run, TSNode n, std::string_view content) {
  std::vector<std::string_view> out;
  parse::WalkPreOrder(n, [&](TSNode c) {
    if (!run.Spend(1)) return false;
    if (NodeType(c) == "number") out.push_back(NodeText(c, content));
    return true;
  });
  return out;
}

bool equalStringSlices(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  return a == b;
}

// a < 10 against a <= 10 differs by operator and a < 10 against a < 20 by its numbers, while a < b
// against a < c changes neither and is not reported.
bool hasOperatorOrBoundaryChange(Run& run, TSNode b, TSNode a) {
  if (findOperator(b, run.before.Content()) != findOperator(a, run.after.Content())) return true;
  return !equalStringSlices(findNumbers(run, b, run.before.Content()), findNumbers(run, a, run.after.Content()));
}

// Each expression type pairs only with nodes of the same type. One before node may match several
// nearby after nodes, and each match adds its own change at the after node.
void detectConditionChanges(Run& run) {
  for (std::string_view type : {"binary_expression", "logical_expression", "relational_expression"}) {
    const auto& beforeNodes = run.before.FindNodesOfType(type);
    const auto& afterNodes = run.after.FindNodesOfType(type);
    if (beforeNodes.empty() || afterNodes.empty()) continue;
    Rows beforeRows = Index(beforeNodes, run.before.Content());
    Rows afterRows = Index(afterNodes, run.after.Content());
    for (TSNode b : beforeNodes) {
      ForNearby(run, afterRows, b, kConditionColumnWindow, [&](TSNode a) {
        if (Differs(run, b, a, beforeRows, afterRows) && hasOperatorOrBoundaryChange(run, b, a)) {
          run.Add(CONDITION_CHANGED, a, {});
        }
      });
      if (run.overflow) return;
    }
  }
}

// Any differing number or string literal close enough counts as an update; no operator test
// applies here.
void detectConstantUpdates(Run& run) {
  for (std::string_view type : {"number", "string"}) {
    const auto& beforeNodes = run.before.FindNodesOfType(type);
    const auto& afterNodes = run.after.FindNodesOfType(type);
    if (beforeNodes.empty() || afterNodes.empty()) continue;
    Rows beforeRows = Index(beforeNodes, run.before.Content());
    Rows afterRows = Index(afterNodes, run.after.Content());
    for (TSNode b : beforeNodes) {
      ForNearby(run, afterRows, b, kConstantColumnWindow, [&](TSNode a) {
        if (Differs(run, b, a, beforeRows, afterRows)) run.Add(CONSTANT_UPDATED, a, {});
      });
      if (run.overflow) return;
    }
  }
}

// Only named declarations count, and a later node with the same name replaces an earlier one; the
// keys are views into f's content.
std::map<std::string_view, TSNode> DeclaredFunctions(const ParsedFile& f, std::string_view lang) {
  std::vector<std::string_view> types;
  if (lang == "py") {
    types = {"function_definition"};
  } else if (lang == "rb") {
    types = {"method", "singleton_method"};
  } else {
    types = {"function_declaration", "method_definition"};
  }
  std::map<std::string_view, TSNode> out;
  for (std::string_view t : types) {
    for (TSNode n : f.FindNodesOfType(t)) {
      std::string_view name = getFunctionName(n, f.Content());
      if (!name.empty()) out.insert_or_assign(name, n);
    }
  }
  return out;
}

// Functions present in both versions whose parameter-list text differs are reported at the after
// node; arrow and variable-bound functions are not looked at here.
void compareFunctions(Run& run) {
  auto beforeFns = DeclaredFunctions(run.before, run.lang);
  auto afterFns = DeclaredFunctions(run.after, run.lang);
  for (const auto& [name, a] : afterFns) {
    auto it = beforeFns.find(name);
    if (it == beforeFns.end()) continue;
    if (getFunctionParams(it->second, run.before.Content()) != getFunctionParams(a, run.after.Content())) {
      run.Add(API_SURFACE_CHANGED, a, {});
    }
  }
}

// Every identifier anywhere inside export statements, not only the exported names, so any
// identifier edit within them changes the set.
std::set<std::string_view> getExportedIdentifiers(const ParsedFile& f) {
  std::set<std::string_view> out;
  for (TSNode stmt : f.FindNodesOfType("export_statement")) {
    parse::WalkPreOrder(stmt, [&](TSNode c) {
      if (NodeType(c) == "identifier") out.insert(NodeText(c, f.Content()));
    });
  }
  return out;
}

// Requires an export statement in the after version and reports at the first one, so removing
// every export yields no change here.
void compareExports(Run& run) {
  const auto& afterStmts = run.after.FindNodesOfType("export_statement");
  if (afterStmts.empty()) return;
  if (getExportedIdentifiers(run.before) != getExportedIdentifiers(run.after)) {
    run.Add(API_SURFACE_CHANGED, afterStmts.front(), {});
  }
}

void detectAPISurfaceChanges(Run& run) {
  compareFunctions(run);
  if (run.lang != "py" && run.lang != "rb") compareExports(run);
}

}  // namespace

Detector::Detector(parse::Parser parser) : parser_(std::move(parser)) {}

Detector NewDetector(parse::Parser parser) { return Detector(std::move(parser)); }

void Detector::SetSymbols(const std::string& fileID, std::vector<graph::Node> symbols) {
  symbols_.insert_or_assign(fileID, std::move(symbols));
}

// Symbols whose payload lacks a well-formed range are skipped. Overlap is inclusive: a symbol
// ending exactly where r starts still matches, and only symbols wholly before or after r are left
// out.
std::vector<std::string> Detector::findOverlappingSymbols(std::string_view fileID, const parse::Range& r) const {
  std::vector<std::string> out;
  auto it = symbols_.find(fileID);
  if (it == symbols_.end()) return out;
  for (const graph::Node& sym : it->second) {
    if (!sym.Payload.is_object()) continue;
    auto rg = sym.Payload.find("range");
    if (rg == sym.Payload.end() || !rg->is_object()) continue;
    auto s = rg->find("start"), e = rg->find("end");
    if (s == rg->end() || e == rg->end()) continue;
    auto start = PointOf(*s), end = PointOf(*e);
    if (!start || !end) continue;
    if (r.End < *start || *end < r.Start) continue;
    out.push_back(BytesToHex(sym.ID));
  }
  return out;
}

// Names come from each node's first identifier child, and Ruby singleton methods get the prefix
// "self.". Elsewhere, lexical declarations count only when bound to arrow functions and variable
// declarations only when bound to function expressions; the declaration node is stored as Node.
// Passes run in the written order and later entries overwrite earlier ones, so a method_definition
// replaces a same-named function.
std::map<std::string, FuncInfo> GetAllFunctions(const ParsedFile& file, std::string_view content,
                                                std::string_view language) {
  std::map<std::string, FuncInfo> out;
  auto put = [&](std::string name, TSNode node, std::string_view body) {
    FuncInfo info{name, node, std::string(body)};
    out.insert_or_assign(std::move(name), std::move(info));
  };
  auto simple = [&](std::string_view type, std::string_view prefix) {
    for (TSNode n : file.FindNodesOfType(type)) {
      std::string_view name = getFunctionName(n, content);
      if (name.empty()) continue;
      put(std::string(prefix) + std::string(name), n, getFunctionBody(n, content));
    }
  };
  if (language == "py") {
    simple("function_definition", "");
  } else if (language == "rb") {
    simple("method", "");
    simple("singleton_method", "self.");
  } else {
    simple("function_declaration", "");
    for (std::string_view type : {"lexical_declaration", "variable_declaration"}) {
      for (TSNode decl : file.FindNodesOfType(type)) {
        auto [name, fn] = type == "lexical_declaration" ? getArrowFunctionName(decl, content)
                                                        : getVariableFunctionName(decl, content);
        if (name.empty()) continue;
        put(std::string(name), decl, getFunctionBody(fn, content));
      }
    }
    simple("method_definition", "");
  }
  return out;
}

std::vector<ChangeType> Detector::DetectChanges(std::string_view path, std::string_view before,
                                                std::string_view after, std::string_view fileID,
                                                std::string_view language) {
  std::string_view lang = language.empty() ? std::string_view("js") : language;
  ParsedFile b, a;
  try {
    b = parser_.Parse(std::string(before), lang);
  } catch (const std::exception& e) {
    throw Error("parsing before", e);
  }
  try {
    a = parser_.Parse(std::string(after), lang);
  } catch (const std::exception& e) {
    throw Error("parsing after", e);
  }
  Run run{*this, path, fileID, lang, b, a, {}, 0, false};
  // Each later pass is skipped once overflow is set, and on overflow the changes gathered so far
  // are replaced by one whole-file change.
  detectFunctionChanges(run);
  if (!run.overflow) detectConditionChanges(run);
  if (!run.overflow) detectConstantUpdates(run);
  if (!run.overflow) detectAPISurfaceChanges(run);
  if (run.overflow) return {NewFileChange(FILE_CONTENT_CHANGED, path)};
  return std::move(run.changes);
}

}  // namespace zov::core::detect
