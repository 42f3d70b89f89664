// FakeRunner: a command runner for tests that runs nothing. It remembers every command it was
// asked to run and answers each with `answer` when set, else with the canned `output` and
// `err`. One fake belongs to one test thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/command_runner.h"

namespace orvo::util::test_support {

class FakeRunner : public CommandRunner {
 public:
  explicit FakeRunner(std::string output = "", Error err = nullptr) : output(std::move(output)), err(std::move(err)) {}

  Result<std::string> Run(const Command& command) override {
    commands.push_back(command);
    if (answer) return answer(command);
    return {output, err};
  }

  std::string output;
  Error err;
  std::function<Result<std::string>(const Command&)> answer;
  std::vector<Command> commands;
};

}  // namespace orvo::util::test_support
