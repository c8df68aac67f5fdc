/*
 * Maps each Grammar value to its tree-sitter language through the extern "C" entry points below,
 * and to a short name for messages; both switches have one case for each of the eight values.
 */
#include "core/parse/grammars.h"

extern "C" {
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_php();
const TSLanguage* tree_sitter_c_sharp();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_sql();
}

namespace zov::core::parse {

const TSLanguage* GrammarLanguage(Grammar g) {
  switch (g) {
    case Grammar::JavaScript: return tree_sitter_javascript();
    case Grammar::Python: return tree_sitter_python();
    case Grammar::Go: return tree_sitter_go();
    case Grammar::Rust: return tree_sitter_rust();
    case Grammar::PHP: return tree_sitter_php();
    case Grammar::CSharp: return tree_sitter_c_sharp();
    case Grammar::Ruby: return tree_sitter_ruby();
    case Grammar::SQL: return tree_sitter_sql();
  }
  // Reached only by a value matching no case, such as one cast from an out-of-range integer;
  // falling back to JavaScript keeps the never-null promise.
  return tree_sitter_javascript();
}

std::string_view GrammarName(Grammar g) {
  switch (g) {
    case Grammar::JavaScript: return "javascript";
    case Grammar::Python: return "python";
    case Grammar::Go: return "go";
    case Grammar::Rust: return "rust";
    case Grammar::PHP: return "php";
    case Grammar::CSharp: return "c_sharp";
    case Grammar::Ruby: return "ruby";
    case Grammar::SQL: return "sql";
  }
  // The same fallback as GrammarLanguage, so a stray value reads as "javascript".
  return "javascript";
}

}  // namespace zov::core::parse
