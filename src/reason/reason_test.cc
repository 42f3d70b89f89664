/*
 * Checks the order in which a pair calls its tracers, the exchange of the two, and the formatting
 * of free-text reasons, using CallLog as the recorder.
 */
#include "reason/reason.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reason/testing/call_log.h"

namespace orvo::reason {
namespace reason_test {

TEST(ReasonTest, GroupsCallTheTruthTracerFirst) {
  CallLog log;
  // One log stands on both sides, so its single list shows the order between the two tracers,
  // which separate logs could not.
  Reasons same{&log, &log};
  same.StartAnd();
  same.EndAnd();
  same.StartOr();
  same.EndOr();
  same.StartNot();
  same.EndNot();
  EXPECT_THAT(log.calls, ::testing::ElementsAre("StartTrueAnd", "StartFalseAnd", "EndTrueAnd", "EndFalseAnd",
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
  // After the swap f is the truth tracer, so it gets the True call although it was made as the
  // falsity side.
  swapped.StartAnd();
  EXPECT_THAT(f.calls, ::testing::ElementsAre("StartTrueAnd"));
  EXPECT_THAT(t.calls, ::testing::ElementsAre("StartFalseAnd"));
}

TEST(ReasonTest, FreeTextReasonIsFormatted) {
  CallLog log;
  log.Because("key %v only in %v", "net.port", "b");
  EXPECT_THAT(log.calls, ::testing::ElementsAre("key net.port only in b"));
}

}  // namespace reason_test
}  // namespace orvo::reason
