#include "engine/ignore/ignore.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/trim.h"

namespace zov::engine::ignore {

namespace {

constexpr std::string_view kSemanticMarker = "@semantic-ignore";
// Checked on the line as read, so a trailing carriage return counts toward the limit.
constexpr size_t kMaxLine = 65535;  // bytes before the line feed

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// No glob metacharacters and no slash: the text can only match one whole path segment.
bool IsLiteral(std::string_view s) { return s.find_first_of("*?[]{}\\/") == std::string_view::npos; }

std::string_view StripDotSlash(std::string_view path) {
  // Removes one leading "./" only.
  if (path.size() >= 2 && path[0] == '.' && path[1] == '/') path.remove_prefix(2);
  return path;
}

}  // namespace

Matcher::Matcher(std::string base_path) : base_path_(std::move(base_path)) {}

Matcher Matcher::LoadFromDir(const std::string& dir) {
  Matcher m(dir);
  m.LoadDefaults();
  // Read after the defaults and .gitignore comes before .zovignore, so with last-match-wins a
  // later file can override an earlier rule.
  m.LoadFile(dir + "/.gitignore");
  m.LoadFile(dir + "/.zovignore");
  return m;
}

void Matcher::LoadDefaults() {
  AddPatterns({".git/", ".zov/", ".yelm/", ".svn/", ".hg/", "vite.config.*.timestamp-*"});
}

void Matcher::LoadFile(const std::string& path) {
  auto data = ReadFileIfExists(path);
  if (!data) return;
  std::string_view rest = *data;
  size_t line_no = 0;
  while (!rest.empty()) {
    // Line numbers in the error count from 1.
    ++line_no;
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.size() > kMaxLine) {
      throw Error(fmt::format("reading {}: line {} is longer than {} bytes", path, line_no, kMaxLine));
    }
    // A final line without a line feed empties rest; a trailing line feed yields no extra empty
    // line.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    AddPattern(line);
  }
}

void Matcher::AddPattern(std::string_view line) {
  std::string_view text = TrimASCIISpace(line);
  // A comment is recognized only when "#" is the first character after trimming.
  if (text.empty() || text.front() == '#') return;
  Pattern p;
  // The marker may appear anywhere; the text before it is the rule, and a line holding only the
  // marker adds nothing.
  if (size_t at = text.find(kSemanticMarker); at != std::string_view::npos) {
    text = TrimASCIISpace(text.substr(0, at));
    if (text.empty()) return;
    p.semanticOnly = true;
  }
  // The "!" is looked for after the marker is cut, so it has to start the line.
  if (text.front() == '!') {
    p.negated = true;
    text.remove_prefix(1);
  }
  if (!text.empty() && text.back() == '/') {
    p.dirOnly = true;
    text.remove_suffix(1);
  }
  if (!text.empty() && text.front() == '/') {
    p.anchored = true;
    text.remove_prefix(1);
  }
  if (!p.anchored && text.find('/') == std::string_view::npos) {
    p.pattern = "**/";
    p.pattern += text;
  } else {
    p.pattern = text;
  }

  // below starts as an empty-pattern placeholder and is replaced when it is needed.
  Compiled c{.whole = core::glob::Pattern(p.pattern), .below = core::glob::Pattern("")};
  c.has_below = !EndsWith(p.pattern, "/**");
  if (c.has_below) c.below = core::glob::Pattern(p.pattern + "/**");
  if (p.pattern.size() > 3 && p.pattern.starts_with("**/") && IsLiteral(std::string_view(p.pattern).substr(3))) {
    c.name = p.pattern.substr(3);
  }
  patterns_.push_back(std::move(p));
  // Appended right after patterns_, keeping the two vectors the same length and index for index.
  compiled_.push_back(std::move(c));
}

void Matcher::AddPatterns(const std::vector<std::string>& lines) {
  for (const auto& line : lines) AddPattern(line);
}

// The rule's glob matches the path, or, unless it ends with "/**", the path
// lies beneath something the glob matches.
bool Matcher::Test(const Compiled& c, std::string_view path) const {
  if (!c.name.empty()) {
    // "**/name" and "**/name/**": some segment of the path is the name.
    for (size_t start = 0;;) {
      size_t slash = path.find('/', start);
      // For "a/.git/x" the segments are "a", ".git" and "x", and ".git" matches; a hit anywhere
      // covers both the name and everything beneath it.
      std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (seg == c.name) return true;
      if (slash == std::string_view::npos) return false;
      start = slash + 1;
    }
  }
  return c.whole.Match(path) || (c.has_below && c.below.Match(path));
}

// A directory-only rule against a file: the file's proper ancestors.
bool Matcher::TestAncestors(const Compiled& c, std::string_view path) const {
  // "a/b/c.txt" tests "a" and then "a/b"; the file's own full path is never tested.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (Test(c, path.substr(0, slash))) return true;
  }
  return false;
}

bool Matcher::MatchImpl(std::string_view path, bool is_dir, bool semantic) const {
  path = StripDotSlash(path);
  bool ignored = false;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    const Pattern& p = patterns_[i];
    // Semantic-only rules are skipped for Match and count for MatchSemantic.
    if (p.semanticOnly && !semantic) continue;
    // A later rule can only flip the answer one way; skip tests that cannot.
    if (p.negated != ignored) continue;
    // A directory-only rule checked against a file tests its ancestors, so "build/" ignores
    // "build/x.o" even though x.o is a file.
    bool hit = (!p.dirOnly || is_dir) ? Test(compiled_[i], path) : TestAncestors(compiled_[i], path);
    if (hit) ignored = !p.negated;
  }
  return ignored;
}

bool Matcher::Match(std::string_view path, bool is_dir) const { return MatchImpl(path, is_dir, false); }

bool Matcher::MatchSemantic(std::string_view path, bool is_dir) const { return MatchImpl(path, is_dir, true); }

bool Matcher::MatchPath(std::string_view path) const {
  path = StripDotSlash(path);
  std::string full = base_path_.empty() ? std::string(path) : base_path_ + "/" + std::string(path);
  struct stat st {};
  // stat follows symbolic links, and a path stat cannot look up is treated as a file.
  bool is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return Match(path, is_dir);
}

}  // namespace zov::engine::ignore
