// Helpers that the command handlers share: debug lines, the colour switches,
// the git top level, the registration marker `.zov.yaml` and the user
// directory.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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

// ZOV_DATA_DIR when non-empty, else home/.zov; then joined with parts.
std::string UserPath(const std::string& home, std::initializer_list<std::string_view> parts = {});

}  // namespace zov::cli
