// Test helper: generates a process's init script with the tool's library, writes it where
// the command would (mode 0755), and with --boot registers it with the family's boot tool,
// printing that tool's output unchanged. A refused value prints its error and exits 1
// before anything is written, as the command does.
//   initscript_writer FAMILY TYPE NAME PROGRAM CONFIG CORES INITDIR [--boot]
// CORES is "-" for none or a comma-separated list.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "initscripttool/boot_registration.h"
#include "initscripttool/init_script.h"
#include "initscripttool/script_values.h"
#include "util/command_runner.h"

namespace {

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvo;
  if (argc < 8 || argc > 9 || (argc == 9 && std::string(argv[8]) != "--boot")) {
    Die("usage: initscript_writer FAMILY TYPE NAME PROGRAM CONFIG CORES INITDIR [--boot]");
  }
  const std::string family = argv[1], type = argv[2], name = argv[3], program = argv[4], config = argv[5],
                    cores_text = argv[6], init_dir = argv[7];
  std::vector<int> cores;
  if (cores_text != "-") {
    size_t pos = 0;
    while (pos <= cores_text.size()) {
      const size_t comma = cores_text.find(',', pos);
      cores.push_back(std::stoi(cores_text.substr(pos, comma - pos)));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  auto [script, err] = initscripttool::GenerateInitScript(family, name, type, program, config, cores);
  if (err) Die(err.Text());
  auto [file_name, name_err] = initscripttool::ProcessFileName(type, name);
  if (name_err) Die(name_err.Text());

  const std::string path = init_dir + "/" + file_name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0 || write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size()) || close(fd) != 0) {
    Die("Error writing init script at " + path);
  }
  if (argc == 9) {
    auto [out, boot_err] = initscripttool::RegisterForBoot(util::DefaultCommandRunner(), family, type, name);
    if (boot_err) Die(boot_err.Text());
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
  return 0;
}
