#include "engine/gitio/gitio.h"

namespace zov::engine::gitio {

const zov::Error& ErrNothingToCommit() {
  static const zov::Error err("nothing to commit: working tree clean");
  return err;
}

const zov::Error& ErrRebaseConflict() {
  static const zov::Error err("rebase conflict");
  return err;
}

const zov::Error& ErrNothingToStash() {
  static const zov::Error err("nothing to stash: the given paths have no changes");
  return err;
}

// zov::Error copies its cause when wrapping, so identity is the message of
// some error along the chain.
bool IsSentinel(const std::exception& err, const zov::Error& sentinel) {
  const std::exception* cur = &err;
  std::exception_ptr hold;
  while (cur) {
    auto* e = dynamic_cast<const zov::Error*>(cur);
    if (!e) return false;
    if (e->Message() == sentinel.Message()) return true;
    if (!e->Cause()) return false;
    hold = e->Cause();
    try {
      std::rethrow_exception(hold);
    } catch (const std::exception& inner) {
      cur = &inner;
      // The exception object lives as long as hold does.
    } catch (...) {
      return false;
    }
  }
  return false;
}

}  // namespace zov::engine::gitio
