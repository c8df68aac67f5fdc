/*
 * Builds Error messages; when wrapping, it keeps a copy of the cause and inherits an inner Error's
 * retry delay.
 */
#include "core/base/error.h"

namespace zov {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string_view context, const std::exception& cause)
    : message_(std::string(context) + ": " + cause.what()) {
  if (auto* inner = dynamic_cast<const Error*>(&cause)) {
    cause_ = std::make_exception_ptr(*inner);
    retry_after_ = inner->retry_after_;
  } else {
    // A cause that is not an Error is kept only as a runtime_error carrying its message.
    cause_ = std::make_exception_ptr(std::runtime_error(cause.what()));
  }
}

}  // namespace zov
