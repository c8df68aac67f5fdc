#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {

Creator::Creator(graph::DB& db, const core::modulematch::Matcher* matcher) : db_(db), matcher_(matcher) {}

}  // namespace zov::engine::snapshot
