// How the live update maps a file to the parser and its imports to files of
// the latest snapshot; lighter than a capture's per-language resolution.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/parse/records.h"

namespace zov::engine::watcher {

// Relative path -> identifier of the path's File node in the latest snapshot.
using FileMap = std::map<std::string, std::string>;

// The parser's language code for a file name ("py" for a.py, "go", "ts",
// "rb", "rs", "cs", "js", "php", "sql"), or "" for files that are not
// analysed (Markdown, JSON, anything unknown).
std::string parserLang(std::string_view name);

// The file of the map that the import of from_path names, if any:
//   go  the longest tail of a source with "/" that ends a directory other
//       than the importer's own;
//   rs  crate::a::b::c as src/a/b/c.rs, src/a/b/c/mod.rs, then shorter;
//   any other code: relative sources, as is or with a script extension or
//       an index file.
std::optional<std::string> resolveImport(const core::parse::Import& imp, std::string_view from_path,
                                         std::string_view lang, const FileMap& files);

}  // namespace zov::engine::watcher
