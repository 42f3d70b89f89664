/*
 * Fills in a panic's message, error and stack while it is being constructed.
 */
#include "util/base/panic.h"

#include "util/base/stack_trace.h"

namespace orvo::util {

Panic::Panic(std::string message) : message_(std::move(message)), stack_(StackTrace(1)) {}

// message_ is declared before error_, so the text is read before err is moved from.
Panic::Panic(Error err) : message_(err.String()), error_(std::move(err)), stack_(StackTrace(1)) {}

}  // namespace orvo::util
