/*
 * Joins the parts of a command that are set into one line for messages.
 */
#include "util/printable_cmd.h"

#include "util/base/format.h"

namespace orvo::util {

std::string PrintableCmd(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& dir) {
  std::string out;
  if (!args.empty()) out += Sprintf("Args=%v, ", args);
  if (!env.empty()) out += Sprintf("Env=%v, ", env);
  if (!dir.empty()) out += Sprintf("Dir=%v", dir);
  // Without a dir the last part leaves its separator behind: "Args=[a], " becomes "Args=[a]".
  if (out.size() >= 2 && out.ends_with(", ")) out.resize(out.size() - 2);
  return out;
}

std::string PrintableCmd(const Command& command) { return PrintableCmd(command.argv); }

}  // namespace orvo::util
