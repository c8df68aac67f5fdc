/*
 * Splits a version text into release, pre-release and build parts and formats what the `version`
 * command prints; RunVersion feeds it the built-in Version and GitSHA with the --json and --short
 * flags and writes the result unchanged to stdout.
 */
#include "cli/version.h"

#include <cstdio>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "cli/app.h"
#include "core/base/json.h"

namespace zov::cli {

VersionParts parseVersion(std::string_view version) {
  static const RE2 pattern(R"(^(\d+\.\d+\.\d+)(?:-([^+]+))?(?:\+(.+))?$)");
  VersionParts p;
  // Any mismatch, such as "1.2" or "v1.2.3", keeps the whole text as release.
  if (!RE2::FullMatch(version, pattern, &p.Release, &p.PreRelease, &p.Build)) return {std::string(version), "", ""};
  return p;
}

std::string VersionText(std::string_view version, std::string_view git_sha, bool json, bool short_form) {
  VersionParts p = parseVersion(version);
  if (json) {
    nlohmann::ordered_json doc = {{"version", p.Release}, {"build", p.PreRelease}, {"commit", p.Build}};
    return CompactJSON(doc) + "\n";
  }
  if (short_form) return p.Release + "\n";
  std::string text = "zov " + std::string(version);
  if (!git_sha.empty() && git_sha != "unknown") text += "+" + std::string(git_sha);
  return text + "\n";
}

void RunVersion(Invocation& inv) {
  std::string text = VersionText(Version, GitSHA, inv.Bool("json"), inv.Bool("short"));
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace zov::cli
