/*
 * Maps a path to a language name: the lowercased extension of its last component gives graphql or
 * proto, and any other path goes to the directory detector.
 */
#include <algorithm>
#include <cctype>

#include "engine/dirio/lang.h"
#include "engine/gitio/gitio.h"

namespace zov::engine::gitio {

std::string DetectLang(std::string_view path) {
  std::string_view name = path;
  // Only the last component is searched for a dot, so a dot in a directory name is never taken as
  // an extension.
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".gql" || ext == ".graphql") return "graphql";
    if (ext == ".proto") return "proto";
  }
  return dirio::DetectLang(path);
}

}  // namespace zov::engine::gitio
