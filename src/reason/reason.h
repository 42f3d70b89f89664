// Tracers through which a comparison records why it came out true or false: the deciding
// facts and the opening and closing of the AND, OR and NOT groups that combine them.
// NoReason records nothing and may be used by any thread at any time; a Reasons pair is a
// plain value that forwards to its two tracers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/format.h"
#include "util/base/value.h"

namespace orvo::reason {

class Reason {
 public:
  virtual ~Reason() = default;
  virtual void BecauseBool(const util::Value& exp, bool value) = 0;
  virtual void BecauseErrIs(const util::Error& err) = 0;
  /// A free-text reason: a format and its arguments.
  virtual void BecauseISaidSo(std::string_view format, std::span<const util::FmtArg> args) = 0;
  virtual void BecauseThisDoesNotEqualThat(const util::Value& exp_this, const util::Value& exp_that,
                                           const util::Value& this_value, const util::Value& that_value) = 0;
  virtual void BecauseThisEqualsThat(const util::Value& exp_this, const util::Value& exp_that,
                                     const util::Value& value) = 0;
  virtual void BecauseThisIsBool(const util::Value& exp_this, bool b) = 0;
  virtual void BecauseThisIsInThat(const util::Value& exp_this, const util::Value& exp_that,
                                   const util::Value& this_value, const util::Value& that_value) = 0;
  virtual void BecauseThisIsNotBool(const util::Value& exp_this, bool b) = 0;
  virtual void BecauseThisIsNotInThat(const util::Value& exp_this, const util::Value& exp_that,
                                      const util::Value& this_value, const util::Value& that_value) = 0;
  virtual void EndFalseAnd() = 0;
  virtual void EndFalseNot() = 0;
  virtual void EndFalseOr() = 0;
  virtual void EndTrueAnd() = 0;
  virtual void EndTrueNot() = 0;
  virtual void EndTrueOr() = 0;
  virtual void ForStep(std::string_view step) = 0;
  virtual void StartFalseAnd() = 0;
  virtual void StartFalseNot() = 0;
  virtual void StartFalseOr() = 0;
  virtual void StartTrueAnd() = 0;
  virtual void StartTrueNot() = 0;
  virtual void StartTrueOr() = 0;
  virtual std::string String() const = 0;

  /// BecauseISaidSo with the arguments given directly.
  template <class... A>
  void Because(std::string_view format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
      BecauseISaidSo(format, {});
    } else {
      const util::FmtArg list[] = {util::FmtArg(args)...};
      BecauseISaidSo(format, list);
    }
  }
};

/// The tracer that records nothing; String() is always empty.
class NoReasonNeeded final : public Reason {
 public:
  void BecauseBool(const util::Value&, bool) override {}
  void BecauseErrIs(const util::Error&) override {}
  void BecauseISaidSo(std::string_view, std::span<const util::FmtArg>) override {}
  void BecauseThisDoesNotEqualThat(const util::Value&, const util::Value&, const util::Value&,
                                   const util::Value&) override {}
  void BecauseThisEqualsThat(const util::Value&, const util::Value&, const util::Value&) override {}
  void BecauseThisIsBool(const util::Value&, bool) override {}
  void BecauseThisIsInThat(const util::Value&, const util::Value&, const util::Value&, const util::Value&) override {}
  void BecauseThisIsNotBool(const util::Value&, bool) override {}
  void BecauseThisIsNotInThat(const util::Value&, const util::Value&, const util::Value&, const util::Value&) override {
  }
  void EndFalseAnd() override {}
  void EndFalseNot() override {}
  void EndFalseOr() override {}
  void EndTrueAnd() override {}
  void EndTrueNot() override {}
  void EndTrueOr() override {}
  void ForStep(std::string_view) override {}
  void StartFalseAnd() override {}
  void StartFalseNot() override {}
  void StartFalseOr() override {}
  void StartTrueAnd() override {}
  void StartTrueNot() override {}
  void StartTrueOr() override {}
  std::string String() const override { return ""; }
};

/// The process-wide tracer that records nothing; exists before any start-up runs.
Reason* NoReason();

/// A tracer for the reasons of truth and one for the reasons of falsity. Group operations
/// call the truth tracer first.
struct Reasons {
  Reason* WhyTrue;
  Reason* WhyFalse;

  void StartAnd() const;
  void EndAnd() const;
  void StartOr() const;
  void EndOr() const;
  void StartNot() const;
  void EndNot() const;
  /// A new pair with the two tracers exchanged.
  Reasons Swap() const { return {WhyFalse, WhyTrue}; }
  friend bool operator==(const Reasons&, const Reasons&) = default;
};

/// The pair of NoReason tracers.
inline Reasons NoReasons() { return {NoReason(), NoReason()}; }

}  // namespace orvo::reason
