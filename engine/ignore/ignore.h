// Ignore rules of a working tree: which paths a capture leaves out.
//
// Rules use the gitignore line syntax, read from the fixed defaults, then the
// root's .gitignore, then its .zovignore; the last rule that matches a path
// decides. A rule marked "@semantic-ignore" only counts for MatchSemantic:
//
//   generated/   @semantic-ignore    (captured, but not watched for analysis)
//
// Only the two files at the root are read; nested .gitignore files, the
// global excludes file and .git/info/exclude are not consulted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/glob/glob.h"

namespace zov::engine::ignore {

// One parsed rule.
struct Pattern {
  std::string pattern;  // the glob; never starts or ends with "/"
  bool negated = false;       // the line began with "!": a match un-ignores
  bool dirOnly = false;       // the line ended with "/": directories only
  bool anchored = false;      // the line began with "/"
  bool semanticOnly = false;  // the line carried "@semantic-ignore"
};

// A set of rules for one tree. Filled once, then only read: any number of
// threads may match at the same time.
class Matcher {
 public:
  // A matcher with no rules (NewMatcher); base_path is the tree's root.
  explicit Matcher(std::string base_path = "");

  // The defaults, then dir/.gitignore, then dir/.zovignore. Throws
  // zov::Error when an existing file cannot be opened or read.
  static Matcher LoadFromDir(const std::string& dir);

  // Appends ".git/", ".zov/", ".yelm/", ".svn/", ".hg/" and
  // "vite.config.*.timestamp-*".
  void LoadDefaults();

  // Appends one rule per line of the file. A missing file adds nothing. A
  // line longer than 65,535 bytes (line feed excluded) stops the reading
  // with a zov::Error; the rules of the lines before it stay.
  void LoadFile(const std::string& path);

  // Parses one line and appends its rule, if it holds one.
  void AddPattern(std::string_view line);
  void AddPatterns(const std::vector<std::string>& lines);

  // Is the path (relative to the base, "/"-separated, "./" tolerated)
  // ignored? Match skips semantic-only rules, MatchSemantic consults them.
  bool Match(std::string_view path, bool is_dir) const;
  bool MatchSemantic(std::string_view path, bool is_dir) const;

  // Match, with is_dir taken from the file system (following links); a path
  // that cannot be looked up counts as a file.
  bool MatchPath(std::string_view path) const;

  const std::vector<Pattern>& Patterns() const { return patterns_; }
  const std::string& BasePath() const { return base_path_; }

 private:
  struct Compiled {
    core::glob::Pattern whole;   // the pattern itself
    core::glob::Pattern below;   // the pattern followed by "/**"
    bool has_below = false;      // false when the pattern already ends with "/**"
    std::string name;            // set for "**/<literal>": matched by segments
  };

  bool Test(const Compiled& c, std::string_view path) const;
  bool TestAncestors(const Compiled& c, std::string_view path) const;
  bool MatchImpl(std::string_view path, bool is_dir, bool semantic) const;

  std::string base_path_;
  std::vector<Pattern> patterns_;
  std::vector<Compiled> compiled_;  // parallel to patterns_
};

}  // namespace zov::engine::ignore
