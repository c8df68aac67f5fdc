// `intent render`: a change set's intent sentence, read from the graph,
// generated and stored, or set by hand; with the engine's reasoning and
// alternatives on request.
#pragma once

#include "cli/command.h"

namespace zov::cli {

void RunIntentRender(Invocation& inv);

}  // namespace zov::cli
