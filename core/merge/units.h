// Merge units: the top-level declarations of a file and the members of its
// classes, keyed so that the three versions of a file can be paired without
// regard to position.
//
//   Extractor x = NewExtractor();
//   FileUnits fu = x.ExtractUnits("src/ui.js", text, "js");
//   fu.Units.at("src/ui.js::Widget.render")->Signature   // "render(props)"
//
// Walks: Python ("py", "python"), Ruby ("rb", "ruby"), Rust ("rs", "rust");
// every other key is walked as JavaScript, which finds nothing in trees whose
// root is not a "program" (Go, C#).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/parse/parser.h"

namespace zov::core::merge {

using UnitKind = std::string;

inline constexpr std::string_view UnitFunction = "function";
inline constexpr std::string_view UnitMethod = "method";
inline constexpr std::string_view UnitClass = "class";
inline constexpr std::string_view UnitModule = "module";
inline constexpr std::string_view UnitConst = "const";
inline constexpr std::string_view UnitVariable = "variable";
inline constexpr std::string_view UnitImport = "import";

struct UnitKey {
  std::string File;
  std::vector<std::string> SymbolPath;  // outermost enclosing unit first
  UnitKind Kind;

  // File, "::", then the path joined with "." (the kind takes no part).
  std::string String() const;
  bool operator==(const UnitKey&) const = default;
};

struct MergeUnit {
  UnitKey Key;
  UnitKind Kind;
  std::string Name;       // for an import: the whole statement
  std::string Signature;  // empty for imports
  std::array<uint8_t, 32> BodyHash{};  // SHA-256 of Content
  parse::Range Range;
  std::vector<std::string> Modifiers;  // never filled
  std::vector<std::shared_ptr<MergeUnit>> Children;  // methods of a class or module
  std::optional<TSNode> RawNode;  // valid while the FileUnits lives
  std::string Content;            // the node's bytes
};

struct FileUnits {
  std::string Path;
  std::string Lang;
  // Every unit under its key string; of two units with one key string only
  // the later one (in document order) is here.
  std::unordered_map<std::string, std::shared_ptr<MergeUnit>> Units;
  std::string Content;
  // Every unit in document order, duplicates of a key string included.
  std::vector<std::shared_ptr<MergeUnit>> All;
  // Keeps the tree behind the RawNode handles alive.
  parse::ParsedFile Parsed;
};

class Extractor {
 public:
  Extractor();

  // Parses content under lang and walks it into units. Throws zov::Error
  // "parsing failed: <cause>" from the parser.
  FileUnits ExtractUnits(std::string_view path, std::string_view content, std::string_view lang);

 private:
  parse::Parser parser_;
};

Extractor NewExtractor();

// True for the keys that have a unit walk of their own or are JavaScript
// and TypeScript under another extension ("jsx", "tsx", "mjs", ...); other
// keys are merged by lines.
bool HasUnitWalk(std::string_view lang);

}  // namespace zov::core::merge
