// `zov status`: the project's health lines, then what changed in the working
// tree since the last snapshot (or another baseline).
#pragma once

#include "cli/command.h"

namespace zov::cli {

void RunStatus(Invocation& inv);

}  // namespace zov::cli
