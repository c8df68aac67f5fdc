// File-to-file relations by naming convention alone: import specifiers to
// candidate files, and source files to their test files. Pure functions over
// "/"-separated paths relative to the repository root; the file system is
// never touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zov::core::parse {

// The source joined to base and cleaned when it begins with "."; any other
// source (a package name, an absolute "/x") unchanged.
//   ("src/app", "../lib/util") -> "src/lib/util"
std::string ResolveImportPath(std::string_view base, std::string_view source);

// The files an import path may denote: itself when it ends in .ts, .tsx, .js
// or .jsx; else path + each of those, then path/index + each of those.
std::vector<std::string> PossibleFilePaths(std::string_view import_path);

// Whether the path names a test file by its name (a.test.ts, x_test.go,
// test_m.py, ...) or its directory (__tests__, a leading or final test/,
// tests/, spec/, or spec/ anywhere).
bool IsTestFile(std::string_view path);

// The files of all_files that are tests of source by name, in candidate
// order. Not deduplicated: for .rb, .go, .py and .rs sources the "_test" form
// is a candidate twice, so an existing file of that form is listed twice.
std::vector<std::string> FindTestsForFile(std::string_view source, const std::vector<std::string>& all_files);

// Lexical path operations as the helpers above use them.
std::string CleanPath(std::string_view path);  // "" -> "."; a/./b/../c -> a/c
std::string JoinPath(std::initializer_list<std::string_view> parts);  // empty parts skipped, cleaned
std::string PathDir(std::string_view path);    // before the last "/", cleaned; "." without one
std::string_view PathBase(std::string_view path);  // the last element
std::string_view PathExt(std::string_view path);   // from the last "." of the last element; may be empty

}  // namespace zov::core::parse
