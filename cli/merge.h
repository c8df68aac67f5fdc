// `zov merge`: a stand-alone three-way merge of three files by code units,
// with no database.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"

namespace zov::cli {

void RunMerge(Invocation& inv);

// The merge language of a file: ".go" go, ".py" py, ".ts" and ".tsx" ts,
// anything else (".js" and no extension included) js.
std::string mergeLangForPath(std::string_view path);

}  // namespace zov::cli
