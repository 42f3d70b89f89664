/*
 * Holds the variables behind the test options and ties them to an option set at start-up.
 * InitDvttesting defines the options first and registers the two resetters only when every
 * definition was accepted; the resetters later act on the same globals.
 */
#include "dvttesting/test_options.h"

#include "dvttesting/sandbox.h"
#include "reset/reset.h"
#include "util/files.h"

namespace orvo::dvttesting {

std::string TestRoot;
bool Slow = false;
bool Race = false;
bool HarnessPrefix = false;
std::int64_t BasePort = 0;
bool Quendle = false;
bool KillallSaslauthd = false;
std::string SandboxDir;
bool FlagForTestingReset = false;

// Cleaning "/x/test_options.cc/.." drops the file name and leaves "/x". The string is never
// destroyed, so the reference stays valid during exit.
const std::string& AssetsPath() {
  static const std::string& path = *new std::string(util::JoinPath({util::CleanPath(__FILE__ "/.."), "assets"}));
  return path;
}

namespace {

// Returns no error even when the removal fails; that is reported through the test handle or the
// log.
util::Error killSandboxProcessesReset(reset::TestHandle* test, util::DvtContext*) {
  KillAllProcessesStartedInSandbox(test);
  return nullptr;
}

util::Error clearTestFlagReset(reset::TestHandle*, util::DvtContext*) {
  FlagForTestingReset = false;
  return nullptr;
}

}  // namespace

util::Error InitDvttesting(util::FlagSet& options) {
  // Every definition runs before the first check, and the earliest error in this order is
  // returned.
  util::Error errs[] = {
      options.StringVar(&TestRoot, "testRoot", "/tmp/vkq-drovant/test", "dir to run tests in"),
      options.BoolVar(&Slow, "slow", false, "include slow tests in this run"),
      options.BoolVar(&Race, "racedetecting", false, "build inferior Drovant with '-race'"),
      options.BoolVar(&HarnessPrefix, "testHarnessPrefix", false,
                      "print () in front of test harness messages from nil context"),
      options.IntVar(&BasePort, "testPort", 9000, "Ports used in the test start here"),
      options.BoolVar(&Quendle, "quendle", false, "indicates that we are running on quendle"),
      options.BoolVar(&KillallSaslauthd, "killallSaslauthd", false,
                      "kill all saslauthd before running a saslauthd test"),
  };
  for (const util::Error& err : errs) {
    if (err) return err;
  }
  reset::Register("processctl's killall", killSandboxProcessesReset);
  reset::Register("dvttesting -- this just tests 'reset'", clearTestFlagReset);
  return nullptr;
}

}  // namespace orvo::dvttesting
