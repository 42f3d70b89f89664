// Stack traces and time stamps for diagnostics. All functions are thread-safe and never
// fail; what the platform cannot tell about a frame shows as an em dash.
#pragma once

#include <string>
#include <string_view>

namespace orvo::util {

/// The calling thread's stack, innermost frame first, one line per frame:
/// "%45v %v\n" of the function (its last qualifier and name, no arguments) and the
/// location ("dir/file:line "). Frames of the capture itself are left out, and so are
/// `skip` more (a constructor that records where it was called, say).
std::string StackTrace(int skip = 0);

/// The locator, a blank, Timestamp() and a line feed, then StackTrace().
std::string StackTraceT(std::string_view locator);

/// The local date and time as "[yyyy/mm/dd hh:mm:ss]".
std::string TimestampWithoutNl();
/// TimestampWithoutNl() followed by " \n".
std::string Timestamp();

/// How a frame's demangled function name is shown: without return type, arguments and
/// template arguments of the function itself, keeping the last qualifier
/// ("orvo::util::Foo<int>(int) const" gives "util::Foo"). Exposed for tests.
std::string ShortFunctionName(std::string_view demangled);

}  // namespace orvo::util
