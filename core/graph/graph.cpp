/*
 * Tells which node kinds get random identifiers.
 */
#include "core/graph/graph.h"

namespace zov::core::graph {

bool HasRandomID(std::string_view kind) {
  return kind == KindWorkspace || kind == KindReview || kind == KindReviewComment;
}

}  // namespace zov::core::graph
