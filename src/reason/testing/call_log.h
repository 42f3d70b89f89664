// CallLog: a tracer for tests that records, in order, the group calls, the free-text
// reasons and the equal and unequal verdicts it receives. Use from one thread.
#pragma once

#include <string>
#include <vector>

#include "reason/reason.h"

namespace orvo::reason {

// Tests compare the list of calls directly. A group call is stored under its own method name, and
// a reason as its formatted text, so both kinds share one sequence.
class CallLog final : public Reason {
 public:
  // Grows with each recorded call and is never cleared here, so a test that wants a fresh list
  // makes a new log.
  std::vector<std::string> calls;

  // The empty overrides are needed because the base methods are pure virtual; these calls leave no
  // trace in the list.
  void BecauseBool(const util::Value&, bool) override {}
  void BecauseErrIs(const util::Error&) override {}
  void BecauseISaidSo(std::string_view format, std::span<const util::FmtArg> args) override {
    // Because() also ends up here, so "key %v only in %v" with "net.port" and "b" is stored as
    // "key net.port only in b".
    calls.push_back(util::SprintfV(format, args.data(), args.size()));
  }
  void BecauseThisDoesNotEqualThat(const util::Value& a, const util::Value& b, const util::Value&,
                                   const util::Value&) override {
    // Only the two compared expressions are written; the values they came to are dropped, so a
    // test cannot check those through this log.
    calls.push_back(util::Sprintf("%v differs from %v", a, b));
  }
  void BecauseThisEqualsThat(const util::Value& a, const util::Value& b, const util::Value&) override {
    calls.push_back(util::Sprintf("%v equals %v", a, b));
  }
  void BecauseThisIsBool(const util::Value&, bool) override {}
  void BecauseThisIsInThat(const util::Value&, const util::Value&, const util::Value&, const util::Value&) override {}
  void BecauseThisIsNotBool(const util::Value&, bool) override {}
  void BecauseThisIsNotInThat(const util::Value&, const util::Value&, const util::Value&, const util::Value&) override {
  }
  void EndFalseAnd() override { calls.push_back("EndFalseAnd"); }
  void EndFalseNot() override { calls.push_back("EndFalseNot"); }
  void EndFalseOr() override { calls.push_back("EndFalseOr"); }
  void EndTrueAnd() override { calls.push_back("EndTrueAnd"); }
  void EndTrueNot() override { calls.push_back("EndTrueNot"); }
  void EndTrueOr() override { calls.push_back("EndTrueOr"); }
  void ForStep(std::string_view) override {}
  void StartFalseAnd() override { calls.push_back("StartFalseAnd"); }
  void StartFalseNot() override { calls.push_back("StartFalseNot"); }
  void StartFalseOr() override { calls.push_back("StartFalseOr"); }
  void StartTrueAnd() override { calls.push_back("StartTrueAnd"); }
  void StartTrueNot() override { calls.push_back("StartTrueNot"); }
  void StartTrueOr() override { calls.push_back("StartTrueOr"); }
  // The record is read through the list, not through this text, which stays empty whatever was
  // logged.
  std::string String() const override { return ""; }
};

}  // namespace orvo::reason
