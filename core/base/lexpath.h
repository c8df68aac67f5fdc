// Lexical path operations on slash-separated paths, with the results Go's
// path/filepath gives on Unix. Nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zov::lexpath {

// The shortest equivalent path: repeated slashes and "." elements removed,
// "dir/.." pairs resolved, ".." above the root dropped. "" gives ".".
std::string Clean(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::string_view a, std::string_view b);
std::string Join(std::string_view a, std::string_view b, std::string_view c);

// The last element, trailing slashes ignored: "/" for "/", "." for "".
std::string Base(std::string_view path);

// All but the last element, cleaned: "." when there is no slash.
std::string Dir(std::string_view path);

inline bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

// A path that joined to base gives target, or nullopt when none can be formed
// lexically (one absolute and one not, or base reaching above target with "..").
std::optional<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace zov::lexpath
