/*
 * Builds, installs, upgrades and removes the git hook scripts that zov manages. Each script is a
 * shell template that Expand completes: a shebang and version header, then the shared guards put
 * in for {guards} and {datadir}. gitHookDir finds the hooks directory, first from a plain .git
 * directory and otherwise through git rev-parse, and flags it as outside when it lies beyond the
 * work tree and the git directories. Install writes pre-commit and pre-push, plus the bridge hooks
 * when importHooksWanted. Uninstall deletes the hooks carrying kHookMarker, and selfHealHooks
 * quietly rewrites managed hooks that lack kHookVersionLine. A hook without the marker is left
 * alone as the user's own.
 */
#include "cli/hooks.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "cli/app.h"
#include "cli/config/config.h"
#include "cli/helpers.h"
#include "cli/plaingit.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/lexpath.h"
#include "core/base/subprocess.h"

namespace zov::cli {

namespace {

// Expand puts this shebang and version comment at the top of every script.
constexpr std::string_view kHeader =
    "#!/bin/sh\n"
    "# zov-managed-hook v8\n";

// Both checks exit 0 so that git carries on: one when ZOV_BRIDGE_INPROGRESS is "1", the other when
// no zov is on the search path. The ":-" form lets an unset variable compare as empty.
constexpr std::string_view kGuards =
    "if [ \"${ZOV_BRIDGE_INPROGRESS:-}\" = \"1\" ]; then\n"
    "  exit 0\n"
    "fi\n"
    "if ! command -v zov >/dev/null 2>&1; then\n"
    "  exit 0\n"
    "fi\n";

// The relative paths work because git runs hooks from the top of the work tree. A repository with
// neither data directory makes the hook do nothing.
constexpr std::string_view kDataDirGuard =
    "if [ ! -d .git/zov ] && [ ! -d .zov ]; then\n"
    "  exit 0\n"
    "fi\n";

// The capture's output is discarded, and both `|| true` and `exit 0` make sure a failed capture
// cannot stop the commit.
constexpr std::string_view kPreCommit =
    "# Auto-installed by 'zov init' / 'zov hook install'.\n"
    "# Best-effort: never blocks git. Remove with: zov hook uninstall\n"
    "\n"
    "{guards}{datadir}"
    "\n"
    "# The change summary parses every modified source file, and one very large\n"
    "# file can keep it busy for minutes. A commit must not wait for that, so\n"
    "# this capture skips the summary; the next 'zov capture' computes it from\n"
    "# the snapshot recorded here.\n"
    "ZOV_CAPTURE_SKIP_SUMMARY=1 zov capture >/dev/null 2>&1 || true\n"
    "exit 0\n";

// The lock is a directory because mkdir either creates it or fails in one step: of two racing
// hooks, one proceeds and the other exits. `$!` stores the background subshell's pid, which the
// next run checks with kill -0. The subshell removes the lock when it ends. 524288 is 512 × 1024
// bytes.
constexpr std::string_view kPrePush =
    "# Auto-installed by 'zov init' / 'zov hook install'.\n"
    "# Never blocks git push: this hook always exits 0.\n"
    "# It runs 'zov push' in the background so that git returns at once.\n"
    "# The output goes to push.log in the zov data directory, and a failure\n"
    "# is announced on the terminal.\n"
    "# Remove with: zov hook uninstall\n"
    "\n"
    "{guards}"
    "if [ -d .zov ]; then\n"
    "  ZOV_HOOK_DIR=.zov\n"
    "elif [ -d .git/zov ]; then\n"
    "  ZOV_HOOK_DIR=.git/zov\n"
    "else\n"
    "  exit 0\n"
    "fi\n"
    "\n"
    "LOCK=\"$ZOV_HOOK_DIR/push.lock\"\n"
    "# A lock left behind by a killed background push is stale and reaped; a\n"
    "# live one means a push is running already, and this hook stands aside.\n"
    "if [ -d \"$LOCK\" ]; then\n"
    "  LOCK_PID=$(cat \"$LOCK/pid\" 2>/dev/null)\n"
    "  if [ -n \"$LOCK_PID\" ] && kill -0 \"$LOCK_PID\" 2>/dev/null; then\n"
    "    exit 0\n"
    "  fi\n"
    "  rm -rf \"$LOCK\"\n"
    "fi\n"
    "mkdir \"$LOCK\" 2>/dev/null || exit 0\n"
    "\n"
    "# Each run appends to push.log under a time stamp instead of truncating it,\n"
    "# so the start of a run of failures stays visible; past about 512 KB the\n"
    "# log is moved aside.\n"
    "PUSH_LOG=\"$ZOV_HOOK_DIR/push.log\"\n"
    "if [ -f \"$PUSH_LOG\" ] && [ \"$(wc -c < \"$PUSH_LOG\" 2>/dev/null || echo 0)\" -gt 524288 ] 2>/dev/null; then\n"
    "  mv \"$PUSH_LOG\" \"$PUSH_LOG.1\" 2>/dev/null || true\n"
    "fi\n"
    "\n"
    "# The sync runs in the background with every descriptor redirected, so git\n"
    "# does not wait for it. 'zov push' keeps push-failed.json in the data\n"
    "# directory (cleared on success), which 'zov status' shows: a failing sync\n"
    "# stays visible later.\n"
    "(\n"
    "  printf '\\n=== zov push (pre-push hook) %s ===\\n' \"$(date '+%Y-%m-%d %H:%M:%S %z')\" >> \"$PUSH_LOG\" "
    "2>/dev/null\n"
    "  if ! zov push >> \"$PUSH_LOG\" 2>&1; then\n"
    "    printf 'zov: background push/CI trigger FAILED — see %s (git push was not affected; run zov push to "
    "retry)\\n' \"$PUSH_LOG\" > /dev/tty 2>/dev/null || true\n"
    "  fi\n"
    "  rm -rf \"$LOCK\"\n"
    ") < /dev/null > /dev/null 2>&1 &\n"
    "echo $! > \"$LOCK/pid\" 2>/dev/null || true\n"
    "exit 0\n";

// The bridge hooks import in a background subshell whose descriptors are
// all redirected: git, and whoever reads git's output, need not wait.
constexpr std::string_view kPostCommit =
    "# Auto-installed by 'zov init'.\n"
    "# Best-effort: never blocks git. Remove with: zov hook uninstall\n"
    "\n"
    "{guards}{datadir}"
    "\n"
    "SHA=$(git rev-parse HEAD 2>/dev/null) || exit 0\n"
    "( zov bridge import \"$SHA\" >/dev/null 2>&1 || true ) < /dev/null > /dev/null 2>&1 &\n"
    "exit 0\n";

// `--reverse ORIG_HEAD..HEAD` lists the commits new to HEAD, oldest first. Without ORIG_HEAD,
// rev-list fails quietly and the loop imports nothing.
constexpr std::string_view kPostMerge =
    "# Auto-installed by 'zov init'.\n"
    "# Best-effort: never blocks git. Remove with: zov hook uninstall\n"
    "\n"
    "{guards}{datadir}"
    "\n"
    "# The new commits are imported oldest first; merge and pull leave the old\n"
    "# HEAD in ORIG_HEAD.\n"
    "(\n"
    "  git rev-list --reverse ORIG_HEAD..HEAD 2>/dev/null | while read -r SHA; do\n"
    "    zov bridge import \"$SHA\" >/dev/null 2>&1 || true\n"
    "  done\n"
    ") < /dev/null > /dev/null 2>&1 &\n"
    "exit 0\n";

// git passes the old HEAD, the new HEAD and the branch flag. PREV..NEW imports the commits
// reachable from the new head but not from the old one.
constexpr std::string_view kPostCheckout =
    "# Auto-installed by 'zov init'.\n"
    "# Best-effort: never blocks git. Remove with: zov hook uninstall\n"
    "\n"
    "{guards}{datadir}"
    "\n"
    "# Only branch switches count; a file checkout passes 0 as the third argument.\n"
    "if [ \"$3\" != \"1\" ]; then\n"
    "  exit 0\n"
    "fi\n"
    "PREV=\"$1\"\n"
    "NEW=\"$2\"\n"
    "if [ \"$PREV\" = \"$NEW\" ]; then\n"
    "  exit 0\n"
    "fi\n"
    "(\n"
    "  git rev-list --reverse \"$PREV\"..\"$NEW\" 2>/dev/null | while read -r SHA; do\n"
    "    zov bridge import \"$SHA\" >/dev/null 2>&1 || true\n"
    "  done\n"
    ") < /dev/null > /dev/null 2>&1 &\n"
    "exit 0\n";

// Only the new sha of each pair is imported, and lines without a second field are skipped.
constexpr std::string_view kPostRewrite =
    "# Auto-installed by 'zov init'.\n"
    "# Best-effort: never blocks git. Remove with: zov hook uninstall\n"
    "\n"
    "{guards}{datadir}"
    "\n"
    "# Standard input holds one line per rewritten commit, \"<old-sha> <new-sha>\n"
    "# [extra]\". Read it before going to the background: git closes the pipe\n"
    "# when the hook exits.\n"
    "PAIRS=$(cat)\n"
    "(\n"
    "  printf '%s\\n' \"$PAIRS\" | while read -r OLD NEW REST; do\n"
    "    [ -n \"$NEW\" ] || continue\n"
    "    zov bridge import \"$NEW\" >/dev/null 2>&1 || true\n"
    "  done\n"
    ") < /dev/null > /dev/null 2>&1 &\n"
    "exit 0\n";

// The search resumes just past each inserted value, so a value that contained its own key could
// not loop forever. Placeholders are replaced only in the body, never in kHeader. Example:
// "{guards}{datadir}" becomes the guard text followed by the data-directory test.
std::string Expand(std::string_view body) {
  std::string out(kHeader);
  std::string text(body);
  auto replace = [&](std::string_view key, std::string_view value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  };
  replace("{guards}", kGuards);
  replace("{datadir}", kDataDirGuard);
  return out + text;
}

// lstat does not follow links, so a dangling symlink still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Install messages go through Out and stay silent under initMode, while uninstall prints with
// printf directly, so its notes always show.
void Out(const std::string& s) {
  if (initMode) return;
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// Existing paths have their symlinks resolved. Missing ones are only cleaned lexically, so
// comparisons still work, but without following links.
std::string RealOrSame(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return lexpath::Clean(path);
}

// The prefix must end at a '/': "/r/.git/hooks" lies under "/r", while "/r2" does not. An empty
// dir gives false, so a blank git output line contains nothing.
bool Under(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

// The hook file's text, or none when there is none. A file that exists but
// cannot be read throws.
std::optional<std::string> ReadHook(const std::string& path) { return ReadFileIfExists(path); }

// Every install path goes through this, so nothing is written when .git is missing, the lookup
// fails, or hooksPath points outside.
HookDir RequireHookDir() {
  if (!Exists(".git")) throw Error("not a git repository (no .git directory)");
  std::optional<HookDir> dir = gitHookDir();
  if (!dir) throw Error("finding the hooks directory: git rev-parse --git-path hooks failed");
  if (dir->outside)
    throw Error(fmt::format(
        "core.hooksPath points outside this repository ({}); zov does not write hooks there. Install them there "
        "yourself, or unset core.hooksPath and run 'zov hook install' again",
        dir->path));
  return *dir;
}

}  // namespace

// The script is expanded again on each call; any other name throws "unknown hook <name>".
std::string hookScript(std::string_view name) {
  if (name == "pre-commit") return Expand(kPreCommit);
  if (name == "pre-push") return Expand(kPrePush);
  if (name == "post-commit") return Expand(kPostCommit);
  if (name == "post-merge") return Expand(kPostMerge);
  if (name == "post-checkout") return Expand(kPostCheckout);
  if (name == "post-rewrite") return Expand(kPostRewrite);
  throw Error(fmt::format("unknown hook {}", name));
}

namespace {

// The hook directory without a git run: .git/hooks of a plain repository,
// unless a link there may lead elsewhere.
std::optional<HookDir> PlainHookDir() {
  // A hooks entry that is a file or a symlink (lstat does not follow it) gives none, so that git
  // decides. A missing hooks directory is still returned; install creates it.
  std::optional<std::string> git_dir = plainGitDir();
  if (!git_dir) return std::nullopt;
  const std::string hooks = lexpath::Join(*git_dir, "hooks");
  struct stat st;
  if (::lstat(hooks.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::nullopt;
  return HookDir{.path = hooks, .display = ".git/hooks"};
}

}  // namespace

// An exception from the plain lookup falls back to git. The git run prints four absolute lines:
// top level, common dir, git dir and hooks path. It is bounded by a 10-second timeout, and a
// failure or exception gives none.
std::optional<HookDir> gitHookDir() {
  try {
    if (std::optional<HookDir> dir = PlainHookDir()) return dir;
  } catch (const std::exception&) {
    // An unreadable file is a question for git.
  }
  RunResult r;
  try {
    r = Run({.argv = {"git", "rev-parse", "--path-format=absolute", "--show-toplevel", "--git-common-dir",
                      "--git-dir", "--git-path", "hooks"},
             .timeout = std::chrono::seconds(10)});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!r.Ok()) return std::nullopt;
  std::vector<std::string> lines;
  // A trailing newline adds no empty line: for "a\nb\n", the loop takes "a" and "b" and stops when
  // start reaches 4.
  for (size_t start = 0; start < r.out.size();) {
    size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  // The fourth line, the hooks path, must be present and absolute.
  if (lines.size() < 4 || lines[3].empty() || lines[3][0] != '/') return std::nullopt;
  HookDir dir;
  dir.path = lexpath::Clean(lines[3]);
  // The hooks directory is outside when, after resolution, it lies under none of the three: the
  // top level, the common dir or the git dir. A core.hooksPath of /etc/hooks is outside; a
  // worktree using hooks in the common dir is not.
  const std::string real = RealOrSame(dir.path);
  dir.outside = !(Under(real, RealOrSame(lines[0])) || Under(real, RealOrSame(lines[1])) ||
                  Under(real, RealOrSame(lines[2])));
  char cwd[PATH_MAX];
  // With cwd /r and hooks at /r/.git/hooks, the display is ".git/hooks". A hooks directory that is
  // not strictly below cwd is shown by its full path.
  std::string here = ::getcwd(cwd, sizeof cwd) != nullptr ? RealOrSame(cwd) : "";
  if (!here.empty() && Under(real, here) && real != here)
    dir.display = real.substr(here.size() + 1);
  else
    dir.display = dir.path;
  return dir;
}

// A bridge-enabled file turns the import hooks on without loading settings. A configuration that
// fails to load also counts as wanting them.
bool importHooksWanted() {
  if (Exists(lexpath::Join(zovDir, "bridge-enabled"))) return true;
  try {
    return config::Load(zovDir).Bridge.AutoImport;
  } catch (const std::exception&) {
    return true;
  }
}

// git skips hooks that are not executable, hence mode 0755.
void writeHookAtomic(const std::string& path, std::string_view script) { WriteFileAtomic(path, script, 0755); }

namespace {

// A managed hook without the current version line; an unreadable one is not.
bool IsStaleZovHook(const std::string& path) {
  // Stale means the file carries the marker but not the current version line. A missing file, or
  // one that cannot be read, is never stale, so neither is overwritten.
  try {
    std::optional<std::string> text = ReadHook(path);
    return text && text->find(kHookMarker) != std::string::npos &&
           text->find(kHookVersionLine) == std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Write failures are swallowed; an upgrade that fails is tried again on the next call.
void upgradeIfOldZovHook(const std::string& path, std::string_view script) {
  if (!IsStaleZovHook(path)) return;
  try {
    writeHookAtomic(path, script);
  } catch (const std::exception&) {
  }
}

// A missing hook is installed, an unmanaged one is skipped with a note, and a managed one is
// rewritten even when current. A read error leaves the file as it is.
void installOrUpgradeBridgeHook(const HookDir& dir, std::string_view name) {
  const std::string path = lexpath::Join(dir.path, name);
  const std::string shown = lexpath::Join(dir.display, name);
  std::optional<std::string> text;
  try {
    text = ReadHook(path);
  } catch (const std::exception& e) {
    Out(fmt::format("Warning: could not read {} hook: {}\n", name, e.what()));
    return;
  }
  try {
    if (!text) {
      writeHookAtomic(path, hookScript(name));
      Out(fmt::format("Installed {} hook: {}\n", name, shown));
    } else if (text->find(kHookMarker) == std::string::npos) {
      Out(fmt::format("Note: {} hook already exists (not managed by Zov). Skipping.\n", name));
    } else {
      writeHookAtomic(path, hookScript(name));
      Out(fmt::format("Upgraded {} hook: {}\n", name, shown));
    }
  } catch (const std::exception& e) {
    // Whether a text was read decides the verb: no text means this was an install.
    Out(fmt::format("Warning: could not {} {} hook: {}\n", text ? "upgrade" : "install", name, e.what()));
  }
}

// This throws only when no hooks directory is found, when it cannot be created, or when pre-commit
// cannot be written. Pre-push problems and bridge hook problems only produce warnings.
void runHookInstall() {
  HookDir dir = RequireHookDir();
  try {
    MakeDirs(dir.path, 0755);
  } catch (const std::exception& e) {
    throw Error("creating hooks directory", e);
  }
  // pre-commit comes first, so a failure to write it throws before pre-push is touched.
  for (std::string_view name : {std::string_view("pre-commit"), std::string_view("pre-push")}) {
    const std::string path = lexpath::Join(dir.path, name);
    const std::string shown = lexpath::Join(dir.display, name);
    const bool required = name == "pre-commit";
    std::optional<std::string> text;
    try {
      text = ReadHook(path);
    } catch (const std::exception& e) {
      // An unreadable file may still be the user's own hook: keep it.
      Out(fmt::format("Warning: could not read {} hook: {}\n", name, e.what()));
      continue;
    }
    if (!text) {
      try {
        writeHookAtomic(path, hookScript(name));
      } catch (const std::exception& e) {
        if (required) throw Error(fmt::format("writing {} hook", name), e);
        Out(fmt::format("Warning: could not install {} hook: {}\n", name, e.what()));
        continue;
      }
      Out(fmt::format("Installed {} hook: {}\n", name, shown));
    } else if (text->find(kHookMarker) != std::string::npos) {
      try {
        writeHookAtomic(path, hookScript(name));
        Out(fmt::format("Upgraded {} hook: {}\n", name, shown));
      } catch (const std::exception& e) {
        Out(fmt::format("Warning: could not upgrade {} hook: {}\n", name, e.what()));
      }
    } else {
      Out(fmt::format("Note: {} hook already exists (not managed by Zov). Skipping.\n", name));
    }
  }
  if (importHooksWanted()) {
    for (std::string_view name : kBridgeHooks) installOrUpgradeBridgeHook(dir, name);
  }
  Out("Zov hooks are best-effort and will never block git.\n");
}

// When git cannot locate the hooks but .git is a real directory, the relative ".git/hooks" is
// tried; a .git file gets no fallback. A read error or an unlink failure throws partway through,
// after earlier hooks may already be gone. Unmanaged notes alone still end with "No Zov-managed
// hooks found.".
void runHookUninstall() {
  // Outside a checkout there is nothing to find.
  std::optional<HookDir> dir = Exists(".git") ? gitHookDir() : std::nullopt;
  struct stat st;
  if (!dir && ::stat(".git", &st) == 0 && S_ISDIR(st.st_mode)) dir = HookDir{.path = ".git/hooks", .display = ".git/hooks"};
  if (dir && dir->outside) {
    std::printf("Note: core.hooksPath points outside this repository (%s) — left untouched.\n", dir->path.c_str());
    return;
  }
  bool removed = false;
  if (dir) {
    for (std::string_view name : kManagedHooks) {
      const std::string path = lexpath::Join(dir->path, name);
      std::optional<std::string> text = ReadHook(path);
      if (!text) continue;
      if (text->find(kHookMarker) == std::string::npos) {
        std::printf("Note: %.*s hook exists but is not managed by Zov — left untouched.\n",
                    static_cast<int>(name.size()), name.data());
        continue;
      }
      if (::unlink(path.c_str()) != 0)
        throw Error(fmt::format("removing {}: {}", path, std::strerror(errno)));
      std::printf("Removed Zov %.*s hook.\n", static_cast<int>(name.size()), name.data());
      removed = true;
    }
  }
  if (!removed) std::printf("No Zov-managed hooks found.\n");
}

// Adapters for the command table; the Invocation is not used.
void RunHookInstall(Invocation&) { runHookInstall(); }
void RunHookUninstall(Invocation&) { runHookUninstall(); }

// Any error is swallowed, so this never interrupts its caller. Only existing stale hooks are
// rewritten; a missing hook is never created, because IsStaleZovHook is false for it. pre-commit
// and pre-push are healed whatever the bridge settings are.
void selfHealHooks() {
  try {
    if (!Exists(".git")) return;
    std::optional<HookDir> dir = gitHookDir();
    if (!dir || dir->outside) return;
    // Current hooks cost only their reading: scripts are built, and the
    // settings loaded, for stale ones alone.
    for (std::string_view name : {std::string_view("pre-commit"), std::string_view("pre-push")}) {
      const std::string path = lexpath::Join(dir->path, name);
      if (IsStaleZovHook(path)) upgradeIfOldZovHook(path, hookScript(name));
    }
    std::vector<std::string_view> stale;
    for (std::string_view name : kBridgeHooks)
      if (IsStaleZovHook(lexpath::Join(dir->path, name))) stale.push_back(name);
    if (stale.empty() || !importHooksWanted()) return;
    for (std::string_view name : stale) upgradeIfOldZovHook(lexpath::Join(dir->path, name), hookScript(name));
  } catch (...) {
  }
}

}  // namespace zov::cli
