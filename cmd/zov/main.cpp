// zov: the command-line program.
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "core/base/error.h"

int main(int argc, char** argv) {
  CLI::App app{"Zov keeps a semantic history of your repository and runs coding agents over it.", "zov"};
  app.set_help_all_flag("--help-all", "Show help for every command");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    if (app.get_subcommands().empty()) std::cout << app.help();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
