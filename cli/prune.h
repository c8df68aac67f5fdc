// `zov prune` and `zov purge`: the garbage collector of the graph store and
// the removal of chosen files from all history. Both preview unless --yes is
// given (--dry-run forces a preview) and change the store only under the
// capture lock.
#pragma once

#include "cli/command.h"

namespace zov::cli {

void RunPrune(Invocation& inv);
void RunPurge(Invocation& inv);

}  // namespace zov::cli
