// What the parser finds in one source file: the symbols it defines, the
// calls it makes, the modules it imports and the names it exports. Plain
// values that belong to the caller; JSON keys as the records are stored.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/parse/syntax.h"

namespace zov::core::parse {

// Symbol kinds emitted by the symbol extractors of all languages.
inline constexpr std::string_view KindFunction = "function";
inline constexpr std::string_view KindClass = "class";
inline constexpr std::string_view KindInterface = "interface";
inline constexpr std::string_view KindType = "type";
inline constexpr std::string_view KindVariable = "variable";
inline constexpr std::string_view KindModule = "module";

// One definition found in a file.
//
//   class A { m(x) {} }   ->  {A, class, "class A"}, {A.m, function, "function m(x)"}
struct Symbol {
  std::string Name;       // "name"; as the language's extractor forms it, may be empty
  std::string Kind;       // "kind"; one of the kinds above or a framework kind
  parse::Range Range;     // "range"; of the node the symbol was read from
  std::string Signature;  // "signature"; short declaration text
  std::string Value;      // "value", left out when empty; a JS/TS variable's initializer
  bool operator==(const Symbol&) const = default;
};

// One call found in the source.
//
//   a.b.c()  ->  {CalleeName c, CalleeObject a, IsMethodCall true}
struct CallSite {
  std::string CalleeName;    // "calleeName"; may be empty
  std::string CalleeObject;  // "calleeObject"; a name, "this" or "(call)" for method calls
  parse::Range Range;        // "range"; of the whole call node
  bool IsMethodCall = false;  // "isMethodCall"; the callee is a member access
  bool operator==(const CallSite&) const = default;
};

// One import found in the source.
//
//   import React, { useState as useS } from 'react'
//     ->  {Source react, Default React, Named {useS: useState}}
struct Import {
  std::string Source;     // "source"; the module specifier without its quotes
  std::string Default;    // "default"; local name of a default import
  std::string Namespace;  // "namespace"; local name of `import * as name`
  std::map<std::string, std::string> Named;  // "named"; local name -> imported name
  bool IsRelative = false;  // "isRelative"; names a project file rather than a package
  parse::Range Range;       // "range"; of the statement or call read
  bool operator==(const Import&) const = default;
};

// Calls, imports and exports of one file.
struct ParsedCalls {
  std::vector<CallSite> Calls;       // "calls"
  std::vector<Import> Imports;       // "imports"
  std::vector<std::string> Exports;  // "exports"; each name once
  bool operator==(const ParsedCalls&) const = default;
};

// Symbols and calls of one file from a single parse. No serialised form.
struct FullAnalysis {
  std::vector<Symbol> Symbols;
  ParsedCalls Calls;
};

nlohmann::ordered_json ToJSON(const Symbol& s);
nlohmann::ordered_json ToJSON(const CallSite& c);
nlohmann::ordered_json ToJSON(const Import& i);
nlohmann::ordered_json ToJSON(const ParsedCalls& p);

// Read the forms above back; missing keys leave defaults. Throw zov::Error
// ("decoding symbol: ...") when a value has the wrong type.
Symbol SymbolFromJSON(const nlohmann::json& j);
CallSite CallSiteFromJSON(const nlohmann::json& j);
Import ImportFromJSON(const nlohmann::json& j);
ParsedCalls ParsedCallsFromJSON(const nlohmann::json& j);

}  // namespace zov::core::parse
