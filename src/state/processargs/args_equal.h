// Comparison of two option trees for one change mechanism: whether they agree on every
// option that changes by that mechanism, and the dotted keys on which they do not. An option
// present on one side only is a difference only when its value is not the default. Reads
// the trees and the option table only and keeps no state: any number of threads may compare
// at once, as long as the trees do not change meanwhile.
#pragma once

#include <string>

#include "orvoversion/orvo_version.h"
#include "reason/reason.h"
#include "state/processargs/change_mechanism.h"
#include "state/processargs/proc_args.h"
#include "util/dvt_context.h"

namespace orvo::state::processargs {

/// The common body of the three ProcArgs comparisons; `desc1` and `desc2` name the trees in
/// the reasons. A null tree compares as an empty one. Both versions must be 2.6 or later.
/// Map keys of any kind are matched by their text form.
ArgsEqualResult argsEqualHelper(ChangeMechanism change_mechanism, const std::string& desc1, const ProcArgs& args1,
                                const orvoversion::OrvoVersion& version1, const std::string& desc2,
                                const ProcArgs& args2, const orvoversion::OrvoVersion& version2,
                                const reason::Reasons& reasons, bool windows, const util::DvtContext* ctx);

}  // namespace orvo::state::processargs
