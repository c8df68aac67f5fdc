// The `version` command: the program's version as text, as the bare release
// number, or as JSON for other programs (the desktop application runs it).
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"

namespace zov::cli {

// The parts of a version text "1.2.3-rc.1+abc": release "1.2.3",
// pre-release "rc.1", build metadata "abc". A text that is no such version
// is all release, with empty other parts.
struct VersionParts {
  std::string Release;
  std::string PreRelease;
  std::string Build;
};
VersionParts parseVersion(std::string_view version);

// What `version` prints for this version text and build commit: with json
// {"version","build","commit"} from parseVersion on one line, else with
// short_form the release, else "zov <version>[+<sha>]". Ends in a line feed.
std::string VersionText(std::string_view version, std::string_view git_sha, bool json, bool short_form);

// zov version [--json | --short]
void RunVersion(Invocation& inv);

}  // namespace zov::cli
