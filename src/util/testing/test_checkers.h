// Test support on GoogleTest/GoogleMock (include only from tests and test-support code,
// which link GTest::gmock): Handle, which turns an unexpected error into a failure that
// stops the running test with a stack trace, and the matchers VDeepEqual (deep equality
// explained on standard output by VerboseDeepEqual) and IsKind.
// Handle stops a GoogleTest test by recording the failure and throwing TestAbort, which
// GoogleTest catches around the test body (it reports the throw as a second failure line).
// Stateless; usable from the test's own thread.
#pragma once

#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/base/format.h"
#include "util/base/record.h"
#include "util/base/stack_trace.h"
#include "util/base/type_names.h"
#include "util/base/value.h"
#include "util/base/verbose_deep_equal.h"
#include "util/dvt_context.h"

namespace orvo::util::test_support {

/// Thrown by GTestHandle::Fatal to end the running test at once.
class TestAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "test stopped by Handle"; }
};

/// The running GoogleTest test, as Handle fails it.
class GTestHandle {
 public:
  /// Records a failure with the message and ends the test by throwing TestAbort.
  [[noreturn]] void Fatal(const std::string& message) {
    ADD_FAILURE() << message;
    throw TestAbort();
  }
};

inline GTestHandle* CurrentTest() {
  static GTestHandle handle;
  return &handle;
}

/// Nothing when err is null. Otherwise logs "msg=%v. Stack trace≡\n%v" (err as the cause)
/// and fails the test through test->Fatal with "%v: %v\n%v": the message, the error's
/// text and the stamped stack trace. Any handle type with Fatal(const std::string&) works
/// (GTestHandle, a resetter's test handle).
template <class Test, class... A>
void Handle(const Error& err, Test* test, Fmt format, const A&... args) {
  if (!err) return;
  const std::string msg = Sprintf(format.text, args...);
  Errorf(nullptr, err, Fmt("msg=%v. Stack trace≡\n%v", format.site), msg, StackTrace());
  test->Fatal(Sprintf("%v: %v\n%v", msg, err.Text(), StackTraceT("")));
}

namespace checker_detail {

template <class Expected>
class VDeepEqualMatcher {
 public:
  explicit VDeepEqualMatcher(Expected expected) : expected_(std::move(expected)) {}
  template <class T>
  bool MatchAndExplain(const T& obtained, ::testing::MatchResultListener*) const {
    return VerboseDeepEqual(obtained, expected_);
  }
  void DescribeTo(std::ostream* os) const { *os << "VDeepEqual(v1, v2) with v2 = " << ToText(expected_); }
  void DescribeNegationTo(std::ostream* os) const { *os << "not VDeepEqual(v1, v2) with v2 = " << ToText(expected_); }

 private:
  Expected expected_;
};

/// The kind name of a typed value, as KindName gives it for a loosely typed one.
template <class T>
std::string KindNameOf(const T& v) {
  if constexpr (std::is_same_v<T, Value>) return std::string(KindName(v.kind()));
  else if constexpr (IsSharedPtr<T>::value) return "ptr";
  else if constexpr (IsVector<T>::value) return "slice";
  else if constexpr (IsMap<T>::value) return "map";
  else if constexpr (Described<T>) return "struct";
  else if constexpr (std::is_convertible_v<const T&, std::string_view>) return "string";
  else return TypeNameOf<T>();
}

class IsKindMatcher {
 public:
  explicit IsKindMatcher(std::string kind) : kind_(std::move(kind)) {}
  template <class T>
  bool MatchAndExplain(const T& value, ::testing::MatchResultListener* listener) const {
    const std::string kind = KindNameOf(value);
    *listener << "whose kind is " << kind;
    return kind == kind_;
  }
  void DescribeTo(std::ostream* os) const { *os << "IsKind(value, kind) with kind = " << kind_; }
  void DescribeNegationTo(std::ostream* os) const { *os << "not IsKind(value, kind) with kind = " << kind_; }

 private:
  std::string kind_;
};

}  // namespace checker_detail

/// Matches a value deeply equal to `expected` (parameters "v1", the obtained value, and
/// "v2"); a difference is explained on standard output.
template <class Expected>
::testing::PolymorphicMatcher<checker_detail::VDeepEqualMatcher<Expected>> VDeepEqual(Expected expected) {
  return ::testing::MakePolymorphicMatcher(checker_detail::VDeepEqualMatcher<Expected>(std::move(expected)));
}

/// Matches a value ("value") of the kind named ("kind"): "int", "string", "slice", "map",
/// "ptr", "struct", "invalid" for null, ...
inline ::testing::PolymorphicMatcher<checker_detail::IsKindMatcher> IsKind(std::string kind) {
  return ::testing::MakePolymorphicMatcher(checker_detail::IsKindMatcher(std::move(kind)));
}

}  // namespace orvo::util::test_support
