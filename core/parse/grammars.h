// The eight tree-sitter grammars compiled into Zov.
#pragma once

#include <array>
#include <string_view>

extern "C" {
struct TSLanguage;
}

namespace zov::core::parse {

enum class Grammar { JavaScript, Python, Go, Rust, PHP, CSharp, Ruby, SQL };

inline constexpr std::array<Grammar, 8> AllGrammars = {Grammar::JavaScript, Grammar::Python, Grammar::Go,
                                                       Grammar::Rust,       Grammar::PHP,    Grammar::CSharp,
                                                       Grammar::Ruby,       Grammar::SQL};

// The grammar's language object; static, never null.
const TSLanguage* GrammarLanguage(Grammar g);

// A short lower-case name for messages ("javascript", "c_sharp", ...).
std::string_view GrammarName(Grammar g);

}  // namespace zov::core::parse
