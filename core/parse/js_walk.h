// The generic JavaScript/TypeScript extractors as per-node steps, so that one
// pre-order walk can feed all four lists: each extractor is its step applied
// at every node, and AnalyzeFull runs the four steps in a single walk. Used
// only inside this package.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/parse/records.h"
#include "core/parse/syntax.h"

namespace zov::core::parse {

void visitSymbolNode(TSNode node, std::string_view content, std::vector<Symbol>& out);
void visitImportNode(TSNode node, std::string_view content, std::vector<Import>& out);
void visitCallNode(TSNode node, std::string_view content, std::vector<CallSite>& out);

// Exports keep each name once; seen holds views into the content.
struct ExportCollector {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> names;  // scratch
  void Visit(TSNode node, std::string_view content);
};

}  // namespace zov::core::parse
