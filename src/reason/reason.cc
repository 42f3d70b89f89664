/*
 * Supplies the shared silent tracer and passes each group call on to both tracers of a pair. Both
 * pointers must therefore be set; a side that is not wanted can hold NoReason().
 */
#include "reason/reason.h"

namespace orvo::reason {

Reason* NoReason() {
  // Constant-initialised: usable before and during start-up, from any thread.
  static constinit NoReasonNeeded none;
  return &none;
}

void Reasons::StartAnd() const {
  WhyTrue->StartTrueAnd();
  WhyFalse->StartFalseAnd();
}
void Reasons::EndAnd() const {
  WhyTrue->EndTrueAnd();
  WhyFalse->EndFalseAnd();
}
void Reasons::StartOr() const {
  WhyTrue->StartTrueOr();
  WhyFalse->StartFalseOr();
}
void Reasons::EndOr() const {
  WhyTrue->EndTrueOr();
  WhyFalse->EndFalseOr();
}
void Reasons::StartNot() const {
  WhyTrue->StartTrueNot();
  WhyFalse->StartFalseNot();
}
void Reasons::EndNot() const {
  WhyTrue->EndTrueNot();
  WhyFalse->EndFalseNot();
}

}  // namespace orvo::reason
