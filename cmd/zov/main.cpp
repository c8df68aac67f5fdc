// zov: the command-line program.
#include "cli/app.h"

int main(int argc, char** argv) { return zov::cli::Main(argc, argv); }
