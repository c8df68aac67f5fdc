// The listing and inspection commands: `snapshot list` (and the deprecated
// `list snapshots`), `changeset list` (`list changesets`), `list symbols`,
// `dump` of one change set and the paged raw `graph export`.
#pragma once

#include <string>

#include "cli/command.h"

namespace zov::cli {

void RunListSnapshots(Invocation& inv);
void RunListChangesets(Invocation& inv);
void RunListSymbols(Invocation& inv);
void RunDump(Invocation& inv);
void RunGraphExport(Invocation& inv);

}  // namespace zov::cli
