// Runs the SQL and PHP extractors over trees shipped by Debian packages
// (PostgreSQL's extension scripts, PHP libraries under /usr/share/php) and
// checks that every file parses and the counts are sane. Skips when a tree
// is not installed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/file.h"
#include "core/parse/parser.h"

namespace zov::core::parse {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesUnder(const fs::path& root, std::string_view ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && it->path().extension() == ext) out.push_back(it->path());
  }
  return out;
}

// Symbols per kind over all files; checks that every range lies inside its file.
std::map<std::string, size_t> CountKinds(const std::vector<fs::path>& files, std::string_view key) {
  Parser p = NewParser();
  std::map<std::string, size_t> kinds;
  for (const fs::path& f : files) {
    std::string text = ReadFile(f.string());
    int64_t lines = std::count(text.begin(), text.end(), '\n');
    ParsedFile parsed = p.Parse(std::move(text), key);
    for (const Symbol& s : parsed.Symbols) {
      kinds[s.Kind]++;
      EXPECT_LE(s.Range.Start, s.Range.End) << f;
      EXPECT_LE(s.Range.End.Row, lines) << f;
    }
  }
  std::printf("%zu %.*s files:", files.size(), static_cast<int>(key.size()), key.data());
  for (const auto& [kind, n] : kinds) std::printf(" %s %zu", kind.c_str(), n);
  std::printf("\n");
  return kinds;
}

TEST(RealTrees, PostgreSQLScripts) {
  std::vector<fs::path> files = FilesUnder("/usr/share/postgresql", ".sql");
  if (files.empty()) GTEST_SKIP() << "no .sql files under /usr/share/postgresql (install postgresql)";
  std::map<std::string, size_t> kinds = CountKinds(files, "sql");
  // Extension scripts are mostly CREATE FUNCTION, with some tables, views and indexes.
  EXPECT_GT(kinds["function"], files.size());
  EXPECT_GT(kinds["class"], 0u);
  for (const auto& [kind, n] : kinds) {
    EXPECT_TRUE(kind == "function" || kind == "class" || kind == "variable") << kind;
  }
}

TEST(RealTrees, PHPLibraries) {
  std::vector<fs::path> files = FilesUnder("/usr/share/php", ".php");
  if (files.empty()) GTEST_SKIP() << "no .php files under /usr/share/php (install e.g. php-psr-log)";
  std::map<std::string, size_t> kinds = CountKinds(files, "php");
  size_t types = kinds["class"] + kinds["interface"];
  EXPECT_GT(types, 0u);
  EXPECT_GT(kinds["module"], 0u);
  for (const auto& [kind, n] : kinds) {
    EXPECT_TRUE(kind == "function" || kind == "class" || kind == "interface" || kind == "module") << kind;
  }
}

}  // namespace
}  // namespace zov::core::parse
