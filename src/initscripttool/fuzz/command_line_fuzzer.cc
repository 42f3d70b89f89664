// libFuzzer entry: the command line of initscripttool. The input is the arguments,
// separated by NUL bytes, and the last byte picks the flavour the host detection reports.
// No crash; a command line that parses settles to "debian" or "redhat" or to an error, a
// given family being kept as given; and the options written back as "-name=value"
// arguments parse to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "initscripttool/command_line.h"
#include "util/flag_set.h"

namespace {

using namespace orvo;

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kFlavors[] = {"rhel", "amazon", "debian", "ubuntu", "suse", "generic", ""};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const char* flavor = kFlavors[input.empty() ? 0 : static_cast<unsigned char>(input.back()) % std::size(kFlavors)];
  if (!input.empty()) input.remove_suffix(1);
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  util::FlagSet set;
  initscripttool::Options options;
  if (initscripttool::DefineOptions(set, options)) Fail("options cannot be defined");
  util::ParsedFlags parsed = util::ParseFlags(set, arguments);
  (void)util::OptionList(set);
  if (parsed.err) return 0;

  auto [family, err] = initscripttool::SettleDistribution(options.distribution, [&] {
    util::distros::FlavorAndVersion found;
    found.flavor = flavor;
    return found;
  });
  if (!err && family != "debian" && family != "redhat") Fail("settled on an unknown family");
  if (!err && !options.distribution.empty() && family != options.distribution) Fail("given family not kept");

  std::vector<std::string> written;
  for (const util::Flag* flag : set.All()) written.push_back("-" + flag->name + "=" + flag->ValueText());
  util::FlagSet again_set;
  initscripttool::Options again;
  if (initscripttool::DefineOptions(again_set, again)) Fail("options cannot be defined");
  util::ParsedFlags reparsed = util::ParseFlags(again_set, written);
  if (reparsed.err || !reparsed.rest.empty() || options != again) {
    Fail("options written back parse otherwise");
  }
  return 0;
}
