// zov: the command-line program.
#include "cli/app.h"
#include "core/base/heap.h"

int main(int argc, char** argv) {
  zov::PrepareProcessHeap();
  return zov::cli::Main(argc, argv);
}
