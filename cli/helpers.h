// Helpers that the command handlers share: debug lines, the colour switches,
// the progress spinner, process liveness and advisory file locks, the author
// of a snapshot, the organisation helpers of `init`, the git top level, the
// registration marker `.zov.yaml`, the user directory and the first run of a
// project.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace zov::cli {

// Process-wide switches, set before a handler runs.
extern bool verbose;      // --verbose/-v, or ZOV_VERBOSE "1" or "true"
extern bool stderrColor;  // colour escapes may go to standard error
extern bool stdoutColor;  // colour escapes may go to standard output

// True for exactly "1" or "true" in ZOV_VERBOSE.
bool VerboseFromEnv();

// Sets the colour switches: both off when NO_COLOR is non-empty, else on for
// each stream that is a character device.
void initColors();

// Writes "[zov debug] HH:MM:SS.mmm <message>" to standard error when verbose.
void WriteDebugLine(std::string_view message);
template <typename... T>
void debugf(fmt::format_string<T...> format, T&&... args) {
  if (verbose) WriteDebugLine(fmt::format(format, std::forward<T>(args)...));
}

// The repository's top level (`git rev-parse --show-toplevel`), or "." when
// git fails or prints nothing. Never throws.
std::string gitRepoRootOrCwd();

// The registration marker `.zov.yaml` at the repository's top level.
struct repoRegistrationMarker {
  std::string Remote;
  std::string Org;
  std::string Repo;
};

// The marker, or none when the file is missing, is not valid YAML, or lacks
// `org` or `repo`. Never throws.
std::optional<repoRegistrationMarker> readRepoRegistrationMarker();

// Renders the marker and writes it to `.zov.yaml` at the repository's top
// level (mode 0644), unless the file already holds exactly that text. A
// failure is only a debug line. Values with line breaks are not written:
// they would add keys of their own to the file.
void writeRepoRegistrationMarker(std::string_view remote, std::string_view org, std::string_view repo);

// The text of the marker file for these values.
std::string repoRegistrationMarkerText(std::string_view remote, std::string_view org, std::string_view repo);

// ZOV_DATA_DIR when non-empty, else home/.zov; then joined with parts.
std::string UserPath(const std::string& home, std::initializer_list<std::string_view> parts = {});

// A pulse bar with a label, redrawn in place on a stream every 45 ms for work
// of open-ended length:
//
//   Spinner s = spinner("Capturing snapshot");
//   ...
//   s.Stop();             // "  ✓ Capturing snapshot"
//   s.Stop(e.what());     // "  ✗ Capturing snapshot <message>"
//
// The drawing thread is joined (with a bound) by Stop or by the destructor,
// so it never outlives the Spinner.
class Spinner {
 public:
  Spinner(std::string label, std::FILE* out, bool color);
  Spinner(Spinner&&) noexcept;
  Spinner& operator=(Spinner&&) = delete;
  // Without a Stop the line is cleared, so that an error printed next starts
  // on a clean line.
  ~Spinner();

  // End with the check mark and the label.
  void Stop();
  // End with the cross, the label and the message (cut when long).
  void Stop(std::string_view error);

 private:
  struct State;
  void End(std::string final_line);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// A spinner on standard error, coloured when stderrColor is on.
Spinner spinner(std::string label);

// The 16-cell bar with the pulse at pos.
std::string spinnerBar(int pos, bool color);

// The message as the failure line shows it: whole up to 60 bytes, else its
// first 57 bytes (fewer, to end on a whole UTF-8 character) and "...".
std::string spinnerErrorText(std::string_view message);

// True when signal 0 can be delivered to pid; a process of another user, none,
// or a pid below 1 (which would name a group) counts as not alive.
bool processAlive(pid_t pid);

// Non-blocking exclusive advisory lock on the whole open file: true when
// taken, false when another holder has it. Other failures throw zov::Error.
// The lock lasts while the file stays open.
bool tryLockFile(int fd);
// Releases the lock; throws zov::Error on failure.
void unlockFile(int fd);

// `git config --get key` in the working directory, trimmed; empty text on
// any failure.
std::string runGitConfig(std::string_view key);

// The author recorded on snapshots: "name <email>" from git's user.name and
// user.email, or whichever of the two is set; without either, "user@host"
// from USER (else USERNAME) and the host name, or whichever is known.
std::string snapshotAuthor();

// Both trimmed, equal under Unicode simple case folding.
bool sameAuthor(std::string_view a, std::string_view b);

// The organisation that `init` was told to use: the trimmed `--org` value,
// else the trimmed ZOV_ORG, else the org of a valid registration marker, else
// empty.
std::string initOrgOverride(std::string_view org_flag);

// The personal organisation slug of an e-mail address: the local part, dots
// as hyphens, lower case; empty when there is no "@" or it comes first.
std::string personalSlug(std::string_view email);

// The organisation whose slug is personalSlug(email), else the first; null
// for an empty list. Org is any record with a `Slug` text.
template <typename Org>
const Org* pickPersonalOrg(const std::vector<Org>& orgs, std::string_view email) {
  if (orgs.empty()) return nullptr;
  std::string slug = personalSlug(email);
  if (!slug.empty()) {
    for (const Org& o : orgs)
      if (o.Slug == slug) return &o;
  }
  return &orgs.front();
}

// The slugs joined with ", ".
template <typename Org>
std::string orgSlugs(const std::vector<Org>& orgs) {
  std::string out;
  for (const Org& o : orgs) {
    if (!out.empty()) out += ", ";
    out += o.Slug;
  }
  return out;
}

// True when `git config user.email`, run in dir, succeeds with non-blank output.
bool gitHasIdentity(const std::string& dir);

// The trimmed value of the variable when non-empty, else fallback.
std::string modelFromEnv(const char* name, std::string_view fallback);

// The path of the running executable; "zov" (looked up on the search path)
// when it cannot be determined.
std::string zovExe();

// Prepares dir for an agent run: runs this program there with `init --yes`,
// then with `capture -m "zov code: first snapshot"`, output passed through.
// The first failure throws zov::Error "<arguments>: <cause>".
void bootstrapProject(const std::string& dir);

}  // namespace zov::cli
