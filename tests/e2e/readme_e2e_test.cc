// The administrators' section of README.md, run: every command it shows ("# " lines of its
// indented blocks) runs as root in one sandbox, in order, from a checkout whose example
// build is the tool under test, with the example document at the default path. Each must
// end as the README shows: the lines below a command are what it prints on a terminal
// (standard output and standard error as they interleave), its last lines, or after a line
// "..." its first lines, the "..." and its last lines; "(exit status N)" is its status, 0
// when not shown. Log lines compare without their time and source line number, and the
// cores of a core assignment by their count, not their numbers: those are the cores the
// test may run on.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace orvo::e2e {
namespace readme_e2e_test {

using ReadmeE2eTest = SandboxTest;

constexpr char kSection[] = "## Running it on a real host";
constexpr char kIndent[] = "    ";
constexpr char kPrompt[] = "    # ";
constexpr char kStatusPrefix[] = "(exit status ";

struct ShownCommand {
  std::string command;
  std::vector<std::string> head;    // the first lines, when the README elides the middle
  std::vector<std::string> output;  // the last lines
  int status = 0;
};

std::string TrimRight(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// The commands of the section, each with what the README shows below it. A blank line or
// prose ends a command's output.
std::vector<ShownCommand> CommandsOf(std::istream& readme) {
  std::vector<ShownCommand> commands;
  std::string line;
  bool in_section = false, in_output = false;
  while (std::getline(readme, line)) {
    if (line == kSection) {
      in_section = true;
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("## ")) break;
    if (line.starts_with(kPrompt)) {
      commands.push_back({line.substr(std::string_view(kPrompt).size()), {}, {}, 0});
      in_output = true;
    } else if (in_output && line.starts_with(kIndent) && !TrimRight(line).empty()) {
      std::string shown = TrimRight(line.substr(std::string_view(kIndent).size()));
      if (shown.starts_with(kStatusPrefix) && shown.ends_with(")")) {
        commands.back().status = std::stoi(shown.substr(std::string_view(kStatusPrefix).size()));
      } else if (shown == "...") {
        commands.back().head = std::move(commands.back().output);
        commands.back().output.clear();
      } else {
        commands.back().output.push_back(std::move(shown));
      }
    } else {
      in_output = false;
    }
  }
  return commands;
}

TEST_F(ReadmeE2eTest, EveryCommandOfTheAdministratorsSectionEndsAsShown) {
  std::ifstream readme(ORVO_E2E_README);
  ASSERT_TRUE(readme) << "cannot read " << ORVO_E2E_README;
  const std::vector<ShownCommand> commands = CommandsOf(readme);
  // The section shows at least the install, a run, a refusal and both families' undoing.
  ASSERT_GE(commands.size(), 7u) << "the section \"" << kSection << "\" of README.md lost its commands";

  const std::string dir = work_dir() + "/readme";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "/%03zu", i);
    std::ofstream(dir + stem + ".cmd") << commands[i].command;
    std::ofstream(dir + stem + ".status") << commands[i].status;
    std::ofstream shown(dir + stem + ".shown");
    for (const std::string& line : commands[i].output) shown << line << "\n";
    std::ofstream head(dir + stem + ".head");
    for (const std::string& line : commands[i].head) head << line << "\n";
  }
  const Outcome outcome = RunScenario("readme/commands_end_as_shown.sh", {ORVO_E2E_TOOL, ORVO_E2E_EXAMPLES_DIR});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

constexpr char kNotDoneSection[] = "### What it does not do";
constexpr char kWithoutD[] = "without -d:";
constexpr char kWithD[] = "with -d redhat:";
constexpr char kGenericStart[] = "\"Error reading cluster configuration: Cluster config did not pass";

// The statements of "What it does not do" on the releases the tool cannot serve: the last
// line of a run there without -d and with -d redhat (the lines of its indented block that
// start with those labels), and the run's message on a host of no flavour whose document
// has no generic build (a quote in its prose, up to " ...").
struct NotDoneStatements {
  std::string without_d, with_d, generic_start;
};

NotDoneStatements NotDoneStatementsOf(std::istream& readme) {
  NotDoneStatements found;
  std::string line, prose;
  bool in_section = false;
  while (std::getline(readme, line)) {
    if (line == kNotDoneSection) {
      in_section = true;
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("#")) break;
    std::string trimmed = TrimRight(line);
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    const auto after = [&](std::string_view label) {
      const std::string rest = trimmed.substr(label.size());
      return rest.substr(rest.find_first_not_of(' '));
    };
    if (trimmed.starts_with(kWithoutD)) {
      found.without_d = after(kWithoutD);
    } else if (trimmed.starts_with(kWithD)) {
      found.with_d = after(kWithD);
    } else if (!trimmed.empty()) {
      prose += " " + trimmed;
    }
  }
  // Wrapped prose read as one line: the quote starts at its opening mark and is shown up to
  // the " ..." that ends it.
  const std::size_t start = prose.find(kGenericStart);
  const std::size_t end = prose.find(" ...", start);
  if (start != std::string::npos && end != std::string::npos)
    found.generic_start = prose.substr(start + 1, end - start - 1);
  return found;
}

// Red Hat Enterprise Linux 8.9, CentOS Stream 9 and Amazon Linux 2, their release files as
// those systems ship them: every run stops, with or without -d redhat, as the README says,
// and writes nothing. A Rocky Linux host (no flavour) is served with -d redhat from a generic
// build only, as it says too.
TEST_F(ReadmeE2eTest, ReleasesItCannotServeStopAsItSays) {
  std::ifstream readme(ORVO_E2E_README);
  ASSERT_TRUE(readme) << "cannot read " << ORVO_E2E_README;
  const NotDoneStatements said = NotDoneStatementsOf(readme);
  ASSERT_FALSE(said.without_d.empty()) << "no line \"" << kWithoutD << "\" in \"" << kNotDoneSection << "\"";
  ASSERT_FALSE(said.with_d.empty()) << "no line \"" << kWithD << "\" in \"" << kNotDoneSection << "\"";
  ASSERT_FALSE(said.generic_start.empty()) << "no quote " << kGenericStart << " ...\" in \"" << kNotDoneSection << "\"";
  const Outcome outcome = RunScenario(
      "readme/releases_it_cannot_serve.sh",
      {ORVO_E2E_TOOL, ORVO_E2E_EXAMPLES_DIR, said.without_d, said.with_d, said.generic_start});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

}  // namespace readme_e2e_test
}  // namespace orvo::e2e
