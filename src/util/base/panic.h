// Panic: the one exception type of the system, for misuse the caller cannot handle. It
// carries its message, the error it was raised with (when Panicf raised it) and the stack
// of the thread that threw it, captured when it was made. Only the task starter, main and
// the session close catch it. Immutable after construction; safe to read from any thread.
#pragma once

#include <exception>
#include <string>

#include "util/base/error.h"

namespace orvo::util {

class Panic : public std::exception {
 public:
  explicit Panic(std::string message);
  /// A panic whose value is an error; its message is the error's text.
  explicit Panic(Error err);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  /// The error the panic was raised with, or null.
  const Error& error() const { return error_; }
  /// The stack where the panic was made, as StackTrace() renders it.
  const std::string& stack() const { return stack_; }

 private:
  std::string message_;
  Error error_;
  std::string stack_;
};

}  // namespace orvo::util
