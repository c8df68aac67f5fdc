/*
 * Answers questions about the git repository in the working directory by reading its files instead
 * of running git. It gives none whenever the environment, ownership, layout, PATH or configuration
 * might make git answer differently. plainGitDir runs those checks in a fixed order, cheapest
 * first, and ends with a scan of every configuration file through gitConfigInDoubt.
 * plainAbbrevHead then parses HEAD, packed-refs and loose refs to reproduce git's short branch
 * name.
 */
#include "cli/plaingit.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "core/base/trim.h"

namespace zov::cli {

namespace {

// Only ASCII letters change, so the result does not depend on the locale.
std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts 40 or 64 lowercase hex digits, the lengths of SHA-1 and SHA-256 object ids; uppercase is
// rejected.
bool IsObjectID(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // missing.
  return ::lstat(path.c_str(), &st) == 0;
}

// The text of a regular file (not a link), or none.
std::optional<std::string> ReadRegular(const std::string& path) {
  struct stat st;
  // Checking with lstat first rejects a symbolic link as well as a missing file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ReadFileIfExists(path);
}

// Whether git would take dir as a repository directory: HEAD names a ref
// under refs/ or holds an object id, and objects/ and refs/ exist.
bool LooksLikeGitDir(const std::string& dir) {
  struct stat st;
  // objects/ and refs/ are checked with stat, so a link to a directory passes here, unlike HEAD.
  for (const char* sub : {"/objects", "/refs"})
    if (::stat((dir + sub).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::optional<std::string> head = ReadRegular(dir + "/HEAD");
  if (!head) return false;
  std::string_view h = TrimSpace(*head);
  // For example, "ref: refs/heads/main" passes, and so does "ref:refs/x", because the text after
  // the four characters is trimmed.
  if (h.starts_with("ref:")) return TrimSpace(h.substr(4)).starts_with("refs/");
  return IsObjectID(h);
}

// Searches PATH for a regular executable file named git. An empty entry stands for the current
// directory, so "/usr/bin:" tries /usr/bin/git and then ./git, and an unset PATH tries only ./git.
bool GitOnPath() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string_view::npos) colon = dirs.size();
    std::string dir(dirs.substr(start, colon - start));
    std::string file = (dir.empty() ? std::string(".") : dir) + "/git";
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

}  // namespace

bool gitConfigInDoubt(std::string_view text) {
  // Lowercasing lets "HooksPath" and "[Include" match, and "[include" also covers "[includeIf".
  const std::string t = LowerASCII(text);
  for (std::string_view word : {"hookspath", "[include", "worktree", "[extensions"})
    if (t.find(word) != std::string::npos) return true;
  // Every occurrence of "bare" must sit on a line that reads exactly "bare=false" once spaces,
  // tabs and carriage returns are removed. "\tBare = False\r" passes, but "name = Bare Naked"
  // becomes "name=barenaked", which counts as doubt.
  for (size_t at = t.find("bare"); at != std::string::npos; at = t.find("bare", at + 4)) {
    size_t bol = t.rfind('\n', at);
    bol = bol == std::string::npos ? 0 : bol + 1;
    size_t eol = t.find('\n', at);
    if (eol == std::string::npos) eol = t.size();
    std::string line;
    for (char c : std::string_view(t).substr(bol, eol - bol))
      if (c != ' ' && c != '\t' && c != '\r') line += c;
    if (line != "bare=false") return true;
  }
  return false;
}

std::optional<std::string> plainGitDir() {
  // Any of these variables, even when empty, makes the answer none. Every GIT_CONFIG* name except
  // GIT_CONFIG_NOSYSTEM is included.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view var(*e);
    std::string_view name = var.substr(0, var.find('='));
    if (name == "GIT_DIR" || name == "GIT_WORK_TREE" || name == "GIT_COMMON_DIR" || name == "GIT_OBJECT_DIRECTORY" ||
        name == "GIT_NAMESPACE" || (name.starts_with("GIT_CONFIG") && name != "GIT_CONFIG_NOSYSTEM"))
      return std::nullopt;
  }
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
  const std::string top = cwd;
  const std::string git_dir = lexpath::Join(top, ".git");
  struct stat st, top_st;
  // .git must be a real directory. lstat rejects a link, and a .git file that points to another
  // directory is not a directory.
  if (::lstat(git_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // git refuses a repository that is not the user's (safe.directory).
  const uid_t uid = ::geteuid();
  // A root process started through sudo gives none.
  if (uid == 0 && std::getenv("SUDO_UID") != nullptr) return std::nullopt;
  // Both the working directory and .git must belong to the effective user.
  if (::stat(top.c_str(), &top_st) != 0 || top_st.st_uid != uid || st.st_uid != uid) return std::nullopt;
  // A commondir file marks a linked worktree, whose refs live elsewhere.
  if (Exists(lexpath::Join(git_dir, "commondir")) || !LooksLikeGitDir(git_dir)) return std::nullopt;
  if (!GitOnPath()) return std::nullopt;

  // A missing file is skipped. When XDG_CONFIG_HOME is set and non-empty, its git/config replaces
  // ~/.config/git/config; ~/.gitconfig is read whenever HOME is set.
  std::vector<std::string> configs = {"/etc/gitconfig", lexpath::Join(git_dir, "config"),
                                      lexpath::Join(git_dir, "config.worktree")};
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0')
    configs.push_back(lexpath::Join(xdg, "git/config"));
  else if (home != nullptr && *home != '\0')
    configs.push_back(lexpath::Join(home, ".config/git/config"));
  if (home != nullptr && *home != '\0') configs.push_back(lexpath::Join(home, ".gitconfig"));
  for (const std::string& file : configs) {
    std::optional<std::string> text = ReadFileIfExists(file);
    if (text && gitConfigInDoubt(*text)) return std::nullopt;
  }
  return git_dir;
}

std::optional<std::string> plainAbbrevHead(const std::string& git_dir) {
  std::optional<std::string> head = ReadRegular(lexpath::Join(git_dir, "HEAD"));
  if (!head) return std::nullopt;
  std::string_view h = TrimSpace(*head);
  // A bare object id in HEAD means detached, which git shows as "HEAD".
  if (IsObjectID(h)) return "HEAD";
  constexpr std::string_view kBranch = "ref: refs/heads/";
  if (!h.starts_with(kBranch)) return std::nullopt;
  const std::string name(h.substr(kBranch.size()));
  // Rejects names that are empty, start or end with a slash, or contain "..", "//", a space, a
  // control character or DEL.
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.find("..") != std::string::npos ||
      name.find("//") != std::string::npos ||
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
    return std::nullopt;

  std::set<std::string, std::less<>> packed;
  // Reads "<id> <name>" lines. Comment lines and peeled "^" lines are skipped, and any other line
  // without a space gives none.
  if (std::optional<std::string> text = ReadFileIfExists(lexpath::Join(git_dir, "packed-refs"))) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (line.empty() || line[0] == '#' || line[0] == '^') continue;
      size_t space = line.find(' ');
      if (space == std::string_view::npos) return std::nullopt;
      packed.emplace(TrimSpace(line.substr(space + 1)));
    }
  }
  // The branch itself holds an object id, loose or packed.
  const std::string branch = "refs/heads/" + name;
  // A loose branch must be a regular file holding an object id, so a symbolic branch ("ref: ...")
  // gives none. A branch that is neither loose nor packed is unborn and also gives none.
  if (Exists(lexpath::Join(git_dir, branch))) {
    std::optional<std::string> id = ReadRegular(lexpath::Join(git_dir, branch));
    if (!id || !IsObjectID(TrimSpace(*id))) return std::nullopt;
  } else if (!packed.contains(branch)) {
    return std::nullopt;
  }
  // git shortens to the name only when no other rule of its ref lookup could
  // take the name elsewhere.
  for (const std::string& other : {name, "refs/" + name, "refs/tags/" + name, "refs/remotes/" + name,
                                   "refs/remotes/" + name + "/HEAD"})
    if (Exists(lexpath::Join(git_dir, other)) || packed.contains(other)) return std::nullopt;
  // For example, for "main", any of main, refs/main, refs/tags/main, refs/remotes/main or
  // refs/remotes/main/HEAD, loose or packed, would have returned none above.
  return name;
}

}  // namespace zov::cli
