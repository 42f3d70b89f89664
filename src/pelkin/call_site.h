// CallSite and Fmt: where a log or error call was written, captured at the call itself.
// A Fmt is built implicitly from a format literal at the call site, so every logging entry
// point learns its caller's file, function and line without walking the stack. Plain
// values; safe to copy between threads.
#pragma once

#include <string_view>

namespace orvo::pelkin {

struct CallSite {
  std::string_view file;
  std::string_view function;  // the bare function name, without namespace or class
  long line = 0;

  /// The location of the expression whose default argument this is.
  static constexpr CallSite Here(const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
                                 int line = __builtin_LINE()) {
    return CallSite{file, function, line};
  }
};

/// A format text and the place it was written. Only literals should become formats; a text
/// built at run time is passed as an argument of "%v" instead.
struct Fmt {
  std::string_view text;
  CallSite site;

  Fmt(const char* format, CallSite at = CallSite::Here())  // NOLINT: built from literals
      : text(format), site(at) {}
  constexpr Fmt(std::string_view format, CallSite at) : text(format), site(at) {}
};

}  // namespace orvo::pelkin
