// Display names of projects from what their directories hold.
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "engine/projects/internal.h"
#include "engine/projects/projects.h"

namespace zov::engine::projects {

namespace {

using internal::TrimSpace;

// Multi-line mode lets the pattern match any line that begins with "module", and the capture is
// the first run of non-space characters after it. The function-local static compiles the pattern
// once.
const RE2& GoModRE() {
  static const RE2 re(R"((?m)^module\s+(\S+))");
  return re;
}

// Cargo's [package] and pyproject's [project] both name it the same way.
const RE2& TomlNameRE() {
  // The line may be indented, and the capture is everything between the quotes. A quote inside the
  // value therefore ends the capture early.
  static const RE2 re(R"re((?m)^\s*name\s*=\s*"([^"]+)")re");
  return re;
}

// Any exception from the read becomes nullopt, the same result as a missing file, so SmartName
// falls through to its next source instead of failing.
std::optional<std::string> ReadQuietly(const std::string& path) {
  try {
    return ReadFileIfExists(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The top-level "name", keys matched without regard to case; the last
// matching key wins, as a case-insensitive decoder assigns them in turn.
std::string FromPackageJSON(const std::string& dir) {
  auto text = ReadQuietly(lexpath::Join(dir, "package.json"));
  if (!text) return "";
  // With exceptions off, invalid JSON becomes a discarded value rather than a throw. That case,
  // like a top-level array, yields "".
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  std::string name;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    std::string key = it.key();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key != "name") continue;
    // A null resets any earlier match, so {"name":"a","NAME":null} yields "".
    if (it->is_null()) {
      name.clear();
    } else if (it->is_string()) {
      name = it->get<std::string>();
    } else {
      return "";  // a name of another type makes the file undecodable
    }
  }
  // A name of only spaces trims to "", which SmartName treats as no name.
  return TrimSpace(name);
}

std::string FromGoMod(const std::string& dir) {
  auto text = ReadQuietly(lexpath::Join(dir, "go.mod"));
  if (!text) return "";
  std::string module;
  // Only the last path segment is kept. For example, "module example.com/x/tool" gives "tool", and
  // "module tool" stays "tool".
  if (!RE2::PartialMatch(*text, GoModRE(), &module)) return "";
  module = TrimSpace(module);
  size_t slash = module.rfind('/');
  return slash == std::string::npos ? module : module.substr(slash + 1);
}

std::string FromTomlTable(const std::string& dir, const char* file, const std::string& table) {
  auto text = ReadQuietly(lexpath::Join(dir, file));
  if (!text) return "";
  // This is a plain substring search, so the first occurrence of the header text anywhere in the
  // file starts the section.
  size_t start = text->find(table);
  if (start == std::string::npos) return "";
  std::string section = text->substr(start + table.size());
  // The section ends at the next line that begins with '[', so a name key in a later table is not
  // picked up.
  if (size_t next = section.find("\n["); next != std::string::npos) section.resize(next);
  std::string name;
  if (!RE2::PartialMatch(section, TomlNameRE(), &name)) return "";
  return TrimSpace(name);
}

// The next line without its line feed; false at the end of the input or for
// a line longer than max, which ends the scan.
bool ReadLine(std::istream& in, std::string& line, size_t max) {
  // A final line without a line feed is still returned. A long line returns false with only max
  // characters read, and that stops the caller's loop.
  line.clear();
  int c;
  while ((c = in.get()) != std::char_traits<char>::eof()) {
    if (c == '\n') return true;
    if (line.size() == max) return false;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

std::string ScanReadmeTitle(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  constexpr size_t kMaxLine = 64 * 1024;
  std::string prev;
  std::string raw;
  // At most 50 lines are examined, and each line holds at most 64 KiB.
  for (int n = 0; n < 50 && ReadLine(in, raw, kMaxLine); ++n) {
    std::string line = TrimSpace(raw);
    // Only a level-one heading matches, because "## x" has '#' as its second character. For
    // example, "#   My Tool" gives "My Tool" after the '#' is dropped and the rest is trimmed.
    if (line.size() >= 2 && line.compare(0, 2, "# ") == 0) {
      std::string title = TrimSpace(line.substr(1));
      if (!title.empty()) return title;
    }
    // A setext underline needs three or more '=' characters and nothing else. It names the
    // previous non-empty line, so "My Tool" followed by "=====" gives "My Tool".
    if (line.size() > 2 && line.find_first_not_of('=') == std::string::npos) {
      if (!prev.empty()) return prev;
    }
    if (!line.empty()) prev = line;
  }
  return "";
}

std::string FromReadme(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return "";
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The prefix test is case-insensitive, so README.md, Readme and readme.txt all qualify.
    if (lower.rfind("readme", 0) != 0) continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some filesystems report no type in the entry, so lstat decides. lstat does not follow links,
    // and a failed lstat leaves the entry counted as a file.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat(lexpath::Join(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir order is unspecified, so a byte-order sort makes the choice repeatable: "README.md" is
  // read before "readme.txt".
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (std::string title = ScanReadmeTitle(lexpath::Join(dir, name)); !title.empty()) return title;
  }
  return "";
}

}  // namespace

std::string SmartName(const std::string& dir) {
  // An empty path names nothing, and it returns "" before any cleaning or lookup.
  if (dir.empty()) return "";
  const std::string clean = lexpath::Clean(dir);
  // Sources are tried in a fixed order: package.json, go.mod, Cargo.toml, pyproject.toml, then a
  // readme title. The first non-empty answer wins.
  if (auto name = FromPackageJSON(clean); !name.empty()) return name;
  if (auto name = FromGoMod(clean); !name.empty()) return name;
  if (auto name = FromTomlTable(clean, "Cargo.toml", "[package]"); !name.empty()) return name;
  if (auto name = FromTomlTable(clean, "pyproject.toml", "[project]"); !name.empty()) return name;
  if (auto name = FromReadme(clean); !name.empty()) return name;
  std::string base = lexpath::Base(clean);
  // The last resort is the directory's base name with underscores made hyphens, so "my_tool"
  // becomes "my-tool".
  std::replace(base.begin(), base.end(), '_', '-');
  return base;
}

}  // namespace zov::engine::projects
