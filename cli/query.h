// The graph query commands: `query callers`, `query dependents`,
// `query impact` and `test affected`, over every analysed snapshot in the
// graph database.
#pragma once

#include <string_view>

#include "cli/command.h"

namespace zov::cli {

void RunQueryCallers(Invocation& inv);
void RunQueryDependents(Invocation& inv);
void RunQueryImpact(Invocation& inv);
void RunTestAffected(Invocation& inv);

// The test-file rule of `query impact`: plain substrings of the lower-cased
// path ("_test.", ".test.", ".spec.", "test_", "__tests__/", "/tests/",
// "/test/") or a leading "tests/" or "test/"; so latest_values.go counts.
bool isTestFileCLI(std::string_view path);

}  // namespace zov::cli
