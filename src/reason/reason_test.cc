#include "reason/reason.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvo::reason {
namespace {


// Records the group calls and free-text reasons it receives, in order.
class CallLog final : public Reason {
 public:
  std::vector<std::string> calls;
  void BecauseBool(const util::Value&, bool) override {}
  void BecauseErrIs(const util::Error&) override {}
  void BecauseISaidSo(std::string_view format, std::span<const util::FmtArg> args) override {
    calls.push_back(util::SprintfV(format, args.data(), args.size()));
  }
  void BecauseThisDoesNotEqualThat(const util::Value&, const util::Value&, const util::Value&,
                                   const util::Value&) override {}
  void BecauseThisEqualsThat(const util::Value&, const util::Value&, const util::Value&) override {}
  void BecauseThisIsBool(const util::Value&, bool) override {}
  void BecauseThisIsInThat(const util::Value&, const util::Value&, const util::Value&,
                           const util::Value&) override {}
  void BecauseThisIsNotBool(const util::Value&, bool) override {}
  void BecauseThisIsNotInThat(const util::Value&, const util::Value&, const util::Value&,
                              const util::Value&) override {}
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
  std::string String() const override { return ""; }
};

TEST(ReasonTest, NoReasonStaysEmpty) {
  Reason* r = NoReason();
  r->StartTrueAnd();
  r->Because("key %v only in %v", "net.port", "a");
  r->BecauseThisDoesNotEqualThat("a", "b", 1, 2);
  EXPECT_EQ(r->String(), "");
  EXPECT_EQ(NoReason(), r);
}

TEST(ReasonTest, GroupsCallTheTruthTracerFirst) {
  CallLog log;
  Reasons same{&log, &log};
  same.StartAnd();
  same.EndAnd();
  same.StartOr();
  same.EndOr();
  same.StartNot();
  same.EndNot();
  EXPECT_THAT(log.calls,
              ::testing::ElementsAre("StartTrueAnd", "StartFalseAnd", "EndTrueAnd", "EndFalseAnd",
                                     "StartTrueOr", "StartFalseOr", "EndTrueOr", "EndFalseOr",
                                     "StartTrueNot", "StartFalseNot", "EndTrueNot", "EndFalseNot"));
}

TEST(ReasonTest, SwapExchangesAndLeavesTheOriginal) {
  CallLog t, f;
  Reasons pair{&t, &f};
  Reasons swapped = pair.Swap();
  EXPECT_EQ(swapped.WhyTrue, &f);
  EXPECT_EQ(swapped.WhyFalse, &t);
  EXPECT_EQ(pair.WhyTrue, &t);
  EXPECT_EQ(swapped.Swap(), pair);
  swapped.StartAnd();
  EXPECT_THAT(f.calls, ::testing::ElementsAre("StartTrueAnd"));
  EXPECT_THAT(t.calls, ::testing::ElementsAre("StartFalseAnd"));
}

TEST(ReasonTest, FreeTextReasonIsFormatted) {
  CallLog log;
  log.Because("key %v only in %v", "net.port", "b");
  EXPECT_THAT(log.calls, ::testing::ElementsAre("key net.port only in b"));
}

}  // namespace
}  // namespace orvo::reason
