// The agent's test support, part one: the test options that test runs read (defined on the
// process-wide option set at start-up, so the command accepts them and ignores them), the
// sandbox directory of the running test, the location of the package's test assets, and
// the package's start-up step with its two resetters.
// Threads: the values are set during start-up (and SandboxDir by a test harness) by one
// thread and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "util/base/error.h"
#include "util/flag_set.h"

namespace orvo::dvttesting {

// The test options' values: "testRoot", "slow", "racedetecting", "testHarnessPrefix",
// "testPort", "quendle", "killallSaslauthd".
extern std::string TestRoot;
extern bool Slow;
extern bool Race;
extern bool HarnessPrefix;
extern std::int64_t BasePort;
extern bool Quendle;
extern bool KillallSaslauthd;

/// The running test's sandbox directory; empty until a test harness sets it.
extern std::string SandboxDir;

/// Cleared by the resetter "dvttesting -- this just tests 'reset'".
extern bool FlagForTestingReset;

/// The package's "assets" directory, beside its source as recorded at build time.
const std::string& AssetsPath();

/// Start-up step of the package: defines the seven test options on `options` with their
/// defaults and usage texts, then registers the resetters "processctl's killall" and
/// "dvttesting -- this just tests 'reset'". A refused definition (a name already defined)
/// is returned; start-up stops on it.
[[nodiscard]] util::Error InitDvttesting(util::FlagSet& options = util::CommandLine());

}  // namespace orvo::dvttesting
