/*
 * Loads libgit2 at run time with dlopen and fills the Git2 table from every name in
 * ZOV_GIT2_FUNCTIONS, throwing on the first missing symbol. It then initialises the library.
 */
#include "engine/gitio/git2.h"

#include <dlfcn.h>

#include <string>

#include "core/base/error.h"

namespace zov::engine::gitio {

namespace {

struct Loaded {
  Git2 fns;
  Loaded() {
    void* lib = ::dlopen(ZOV_LIBGIT2_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw Error(std::string("loading libgit2: ") + ::dlerror());
#define ZOV_GIT2_LOAD(name)                                                              \
  fns.name = reinterpret_cast<decltype(fns.name)>(::dlsym(lib, #name));                  \
  if (!fns.name) throw Error(std::string("loading libgit2: missing ") + #name);
    ZOV_GIT2_FUNCTIONS(ZOV_GIT2_LOAD)
#undef ZOV_GIT2_LOAD
    fns.git_libgit2_init();
  }
  ~Loaded() { fns.git_libgit2_shutdown(); }
};

}  // namespace

const Git2& git2() {
  // A throwing constructor leaves this static unset, so the next call retries; shutdown runs at
  // exit.
  static Loaded loaded;
  return loaded.fns;
}

}  // namespace zov::engine::gitio
