// libgit2, loaded on the first git read: most commands never read a git
// tree, and linking it (with the libraries it pulls in) would slow every
// process start.
#pragma once

#include <git2.h>

namespace zov::engine::gitio {

#define ZOV_GIT2_FUNCTIONS(X) \
  X(git_blob_free) \
  X(git_blob_lookup) \
  X(git_blob_rawcontent) \
  X(git_blob_rawsize) \
  X(git_commit_free) \
  X(git_commit_id) \
  X(git_commit_lookup) \
  X(git_commit_tree) \
  X(git_diff_free) \
  X(git_diff_get_delta) \
  X(git_diff_num_deltas) \
  X(git_diff_tree_to_tree) \
  X(git_error_last) \
  X(git_libgit2_init) \
  X(git_libgit2_shutdown) \
  X(git_oid_cpy) \
  X(git_oid_fromraw) \
  X(git_oid_fromstr) \
  X(git_oid_tostr) \
  X(git_reference_free) \
  X(git_reference_lookup) \
  X(git_reference_resolve) \
  X(git_reference_target) \
  X(git_repository_free) \
  X(git_repository_open_ext) \
  X(git_tree_entry_bypath) \
  X(git_tree_entry_free) \
  X(git_tree_entry_id) \
  X(git_tree_entry_name) \
  X(git_tree_entry_type) \
  X(git_tree_free) \
  X(git_tree_walk)

struct Git2 {
#define ZOV_GIT2_POINTER(name) decltype(&::name) name = nullptr;
  ZOV_GIT2_FUNCTIONS(ZOV_GIT2_POINTER)
#undef ZOV_GIT2_POINTER
};

// The loaded and initialised library. Throws zov::Error when it cannot be
// loaded; a later call tries again.
const Git2& git2();

}  // namespace zov::engine::gitio
