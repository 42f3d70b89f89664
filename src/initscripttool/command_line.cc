/*
 * Turns the command line into the settings of a run and into the texts shown about it.
 * DefineOptions binds the options to a caller's Options, which parsing then fills; the
 * distribution value found there goes through SettleDistribution to become "debian" or "redhat",
 * and ServerUser derives the account from that. The remaining functions build messages, cutting
 * long arguments and hiding URL passwords before anything is quoted.
 */
#include "initscripttool/command_line.h"

#include "util/base/format.h"
#include "util/base/shell_word.h"
#include "util/base/short_text.h"
#include "util/http_url.h"

namespace orvo::initscripttool {

util::Error DefineOptions(util::FlagSet& set, Options& options) {
  const char* const distribution_usage = "Linux distribution (redhat or debian)";
  const char* const help_usage = "Show the help message";
  if (util::Error err = set.BoolVar(&options.start_on_boot, "boot", false,
                                    "enable init scripts to start on system boot")) {
    return err;
  }
  // The default is the same constant that FlagsUsageMsg prints, so the help text and the behaviour
  // cannot drift apart.
  if (util::Error err = set.StringVar(&options.cluster_config, "cluster", kDefaultClusterConfPath,
                                      "file path to cluster config file")) {
    return err;
  }
  // Both names write one variable, so the later one on the command line wins:
  // "--distribution=debian -d redhat" leaves "redhat".
  if (util::Error err = set.StringVar(&options.distribution, "d", "", distribution_usage)) return err;
  if (util::Error err = set.StringVar(&options.distribution, "distribution", "", distribution_usage)) {
    return err;
  }
  if (util::Error err = set.BoolVar(&options.help, "h", false, help_usage)) return err;
  return set.BoolVar(&options.help, "help", false, help_usage);
}

std::string FlagsUsageMsg() {
  return std::string("Usage :\n") +
         "    -boot                      # enable init scripts to start on system boot (defaults to false) \n" +
         "    -cluster <string>          # path to drovant cluster configuration (defaults to " +
         kDefaultClusterConfPath + ")\n" +
         "    -d, -distribution <string> # Linux distribution (\"debian\" or \"redhat\"; defaults to auto-detection)\n" +
         "    -h, -help                  # Show this message\n";
}

std::string ShownArgument(const std::string& arg) {
  const std::size_t eq = arg.find('=');
  // The name before "=" holds nothing a URL reader could take for user information.
  if (arg.starts_with('-') && eq != std::string::npos && arg.find_first_of(":@") > eq) {
    return arg.substr(0, eq + 1) + util::RedactUrl(arg.substr(eq + 1));
  }
  return util::RedactUrl(arg);
}

std::string SuggestedCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  bool pasteable = true;
  for (const std::string& arg : argv) {
    const std::string shown = ShownArgument(arg);
    // Judged on the redacted text, because that is what gets printed; one unfit argument settles
    // it for the whole line.
    pasteable = pasteable && util::Pasteable(shown);
    line += (line.empty() ? "" : " ") + util::ShellWord(shown);
  }
  if (!pasteable) line += " (an argument holds a control character, shown escaped: type it, do not paste it)";
  return line;
}

std::string IgnoredArgumentsWarning(const std::vector<std::string>& rest) {
  if (rest.empty()) return "";
  // Each argument cut as every long quote is, and the list as a long list is: the first
  // always, the others while they fit.
  std::string quoted;
  std::size_t shown = 0;
  for (const std::string& arg : rest) {
    const std::string item = util::ShortQuote(arg);
    // The count includes the joining blank. The note about the remainder is added afterwards and
    // is not held to this limit.
    if (shown > 0 && quoted.size() + 1 + item.size() > util::kShortListBytes) break;
    quoted += (shown > 0 ? " " : "") + item;
    ++shown;
  }
  if (shown < rest.size()) quoted += util::Sprintf(" ... and %v more", rest.size() - shown);
  std::string warning = util::Sprintf(
      "Warning: ignoring the arguments after the options: %v; options must come before any other argument", quoted);
  // A first argument with a leading "-" is more likely an option than a path, so it gets no
  // -cluster hint.
  if (!rest.front().starts_with("-")) {
    const std::string first = util::ShortQuote(rest.front());
    warning += util::Sprintf("; to read the cluster configuration from %v, give it with -cluster %v", first, first);
  }
  return warning;
}

namespace {

constexpr char kDistributionValues[] =
    "-d and -distribution take \"debian\" or \"redhat\" (in lower case); without them the host's flavour is "
    "detected";

}  // namespace

// A given value decides without calling detect, so a family that differs from the host's can be
// forced.
util::Result<std::string> SettleDistribution(const std::string& given, const FlavorDetector& detect) {
  if (!given.empty()) {
    if (given == "redhat" || given == "debian") return {given, nullptr};
    return {"", util::NewError(util::Sprintf("Unsupported Linux distribution: %v; %v", given, kDistributionValues))};
  }
  const util::distros::FlavorAndVersion detected = detect();
  // The error is looked at before the flavour, which may be empty after a failed detection.
  if (detected.err) {
    return {"", util::NewError(util::Sprintf("Error auto-detecting Linux distribution: %v", detected.err))};
  }
  const std::string& flavor = detected.flavor;
  if (flavor == "rhel" || flavor == "amazon") return {"redhat", nullptr};
  if (flavor == "debian" || flavor == "ubuntu") return {"debian", nullptr};
  // Suse is known but unsupported, so it gets its own message without the workaround offered for
  // unknown flavours.
  if (flavor == "suse") return {"", util::NewError("Suse is not a supported Linux distribution")};
  return {"",
          util::NewError(util::Sprintf("Internal error.  Unrecognized distribution constant %v .  This tool probably "
                                       "needs to be updated to recognize your Linux distribution.  As a workaround try "
                                       "specifying \"redhat\" or \"debian\" using the -distribution flag",
                                       flavor))};
}

// Expects a family already settled: anything but "redhat" yields the Debian account. Both names
// also stand in the script templates of init_script.cc (ORVO_USER and the DAEMONUSER default) and
// must change together with them.
std::string ServerUser(const std::string& family) { return family == "redhat" ? "orvod" : "orvodb"; }

}  // namespace orvo::initscripttool
