// Double-quoted strings for messages, in the form Go's %q prints: quotes and
// backslashes escaped, controls and bytes outside valid UTF-8 as escapes.
#pragma once

#include <string>
#include <string_view>

namespace zov {

std::string Quote(std::string_view s);

}  // namespace zov
