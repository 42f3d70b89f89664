// PrintableCmd: one line that shows a command in messages and logs: its arguments, its
// environment entries and its working directory, each only when set. Pure functions;
// thread-safe. Environment entries are shown whole, so none may carry a secret.
#pragma once

#include <string>
#include <vector>

#include "util/command_runner.h"

namespace orvo::util {

/// "Args=[a b], Env=[K=v], Dir=/d" with empty parts left out; "" when nothing is set.
std::string PrintableCmd(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         const std::string& dir = "");
/// The printable form of a runner command: its arguments.
std::string PrintableCmd(const Command& command);

}  // namespace orvo::util
