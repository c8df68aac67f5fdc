// zov::Error: the one exception type for infrastructure failures.
//
// An error carries a message, optionally the error it wraps and a retry
// delay. Wrapping follows the "doing something: cause" pattern:
//
//   try { db.Open(path); }
//   catch (const std::exception& e) { throw Error("opening database", e); }
//
// A wrapped error keeps the retry delay of its cause, so a caller can ask the
// outermost error whether the operation may be tried again.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zov {

class Error : public std::exception {
 public:
  explicit Error(std::string message);
  // Message "<context>: <cause's message>"; keeps the cause for inspection.
  Error(std::string_view context, const std::exception& cause);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

  // The wrapped exception, or null.
  const std::exception_ptr& Cause() const noexcept { return cause_; }

  // Set when the failed operation may be retried after this long.
  std::optional<std::chrono::milliseconds> RetryAfter() const noexcept { return retry_after_; }
  Error& WithRetryAfter(std::chrono::milliseconds delay) & {
    retry_after_ = delay;
    return *this;
  }
  Error&& WithRetryAfter(std::chrono::milliseconds delay) && {
    retry_after_ = delay;
    return std::move(*this);
  }

 private:
  std::string message_;
  std::exception_ptr cause_;
  std::optional<std::chrono::milliseconds> retry_after_;
};

}  // namespace zov
