// `analyze symbols` and `analyze calls` (alias `analyze deps`): run one
// analysis pass over a snapshot with a progress line, then report what the
// graph holds.
#pragma once

#include "cli/command.h"

namespace zov::cli {

void RunAnalyzeSymbols(Invocation& inv);
void RunAnalyzeCalls(Invocation& inv);

}  // namespace zov::cli
