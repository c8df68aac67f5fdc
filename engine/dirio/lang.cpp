/*
 * Maps a file name to a language word by looking up the lower-cased extension of its last path
 * element in a fixed table, with "blob" for anything unmatched.
 */
#include "engine/dirio/lang.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace zov::engine::dirio {

std::string DetectLang(std::string_view name) {
  static const std::unordered_map<std::string_view, std::string_view> kByExt = {
      {".go", "go"},        {".py", "python"},   {".rb", "ruby"},     {".rs", "rust"},     {".js", "js"},
      {".jsx", "js"},       {".mjs", "js"},      {".cjs", "js"},      {".ts", "ts"},       {".tsx", "ts"},
      {".json", "json"},    {".yaml", "yaml"},   {".yml", "yaml"},    {".toml", "toml"},   {".xml", "xml"},
      {".md", "markdown"},  {".markdown", "markdown"}, {".txt", "text"}, {".text", "text"}, {".ini", "ini"},
      {".cfg", "ini"},      {".conf", "ini"},    {".env", "env"},     {".java", "java"},   {".c", "c"},
      {".h", "c"},          {".cc", "cpp"},      {".cpp", "cpp"},     {".cxx", "cpp"},     {".hpp", "cpp"},
      {".cs", "csharp"},    {".php", "php"},     {".swift", "swift"}, {".kt", "kotlin"},   {".kts", "kotlin"},
      {".sh", "shell"},     {".bash", "shell"},  {".zsh", "shell"},   {".sql", "sql"},     {".html", "html"},
      {".htm", "html"},     {".css", "css"},     {".less", "css"},    {".sass", "css"},    {".scss", "css"},
  };
  // Dropping everything through the last '/' keeps a dotted directory from counting, so
  // "dir.go/file" has no dot left and gives "blob".
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // The last dot wins: "a.tar.gz" looks up ".gz" and misses, ".env" keeps the whole name as its
  // extension, and "trailing." looks up "." and misses.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "blob";
  std::string ext(name.substr(dot));
  // No table key is longer than 9 characters (".markdown"), so a longer extension cannot match and
  // skips lower-casing.
  if (ext.size() > 10) return "blob";
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = kByExt.find(ext);
  return std::string(it == kByExt.end() ? "blob" : it->second);
}

}  // namespace zov::engine::dirio
