/*
 * Finds out which Linux flavour the host runs, and its version, by matching release texts against
 * patterns. InitDistros must succeed first: it compiles the pattern table into a list of Distro
 * objects and publishes it through an atomic pointer. LinuxFlavorAndVersion then asks each entry
 * whether its release text matches and, if so, reads the version from that text. The texts come
 * from readers that open a file or run lsb_release, below an optional path prefix. Exactly one
 * match gives that flavour; none or several give the generic one.
 */
#include "util/distros/linux_flavor.h"

#include <re2/re2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/bounded_read.h"
#include "util/checked_program.h"
#include "util/command_runner.h"
#include "util/files.h"
#include "util/list_helpers.h"
#include "util/printable_cmd.h"

namespace orvo::util::distros {
namespace {

// lsb_release is a script; a hung one must not stall the run.
constexpr std::chrono::milliseconds kReleaseProgramTimeLimit{30000};

// No content (nullopt) means the release text is absent, which differs from an empty text.
using ReleaseText = Result<std::optional<std::string>>;
using ReleaseReader = std::function<ReleaseText(const DvtContext*)>;

// A release file is a few lines; no real one comes near this.
constexpr std::size_t kMaxReleaseFileBytes = 1 << 20;

// Guards the string in PrefixStore, which is reached only through SetReleasePathPrefix and
// ReleasePathPrefix.
std::mutex prefix_mutex;
// The string is allocated once and never destroyed, so a thread still detecting while the process
// exits does not touch a dead object. Callers must hold prefix_mutex.
std::string& PrefixStore() {
  static std::string& prefix = *new std::string;
  return prefix;
}

std::string PrefixedPath(const std::string& path) { return JoinPath({ReleasePathPrefix(), path}); }

// The path exists (no error, true), is absent (no error, false), or the question failed.
Result<bool> Exists(const std::string& path, const DvtContext* ctx) {
  auto [exists, err] = FileExists(path, ctx);
  if (err) return {false, UnLoggedErrorf(ctx, err, "Error determining if file %v exists", path)};
  return {exists, nullptr};
}

// The path is built when the reader runs, not when it is made, so a prefix set after InitDistros
// still takes effect.
ReleaseReader MakeReleaseFileReaderFunc(std::string file) {
  return [file = std::move(file)](const DvtContext* ctx) -> ReleaseText {
    const std::string path = PrefixedPath(file);
    auto [exists, err] = Exists(path, ctx);
    if (err) return {std::nullopt, err};
    // An absent file is the normal case on a host of another flavour: no content and no error.
    if (!exists) return {std::nullopt, nullptr};
    // Links are followed in the last path component, and the size is bounded at 1 MiB.
    auto [data, read_err] = ReadBoundedFile(path, kMaxReleaseFileBytes, FinalLink::kFollow, ctx);
    // A refusal keeps its kind: detection stops on it instead of passing the flavour over.
    if (read_err.As<FileRefusedError>()) return {std::nullopt, read_err};
    if (read_err) return {std::nullopt, UnLoggedErrorf(ctx, read_err, "Error reading %v", path)};
    return {std::move(data), nullptr};
  };
}

// The program is a system helper: without a release path prefix it comes from the system
// directories, checked, and runs by descriptor; a prefix (tests) names a file below it.
ReleaseReader MakeExecReaderFunc(std::string program, std::vector<std::string> args) {
  return [program = std::move(program), args = std::move(args)](const DvtContext* ctx) -> ReleaseText {
    Command command{{}, Capture::kStdoutDropStderr, kReleaseProgramTimeLimit};
    CheckedProgram checked;  // open until the run ends
    if (ReleasePathPrefix().empty()) {
      auto [found, find_err] = FindSystemProgram(program);
      // A host without the program is treated like one without the release file: no content and no
      // error.
      if (IsNotExist(find_err)) return {std::nullopt, nullptr};
      if (find_err) return {std::nullopt, UnLoggedErrorf(ctx, find_err, "Error finding program %v", program)};
      // Moved out of this block because command.exec_fd only borrows the descriptor; were it
      // closed at the end of the block, the run below would have nothing to execute.
      checked = std::move(found);
      command.argv = {checked.path()};
      command.exec_fd = checked.fd();
    } else {
      // With the prefix "/t" and the program lsb_release this names "/t/usr/bin/lsb_release". No
      // descriptor is set, so the command runs by path.
      const std::string path = PrefixedPath("/usr/bin/" + program);
      auto [exists, err] = Exists(path, ctx);
      if (err) return {std::nullopt, err};
      if (!exists) return {std::nullopt, nullptr};
      command.argv = {path};
    }
    // Appended after either branch has set argv[0].
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    auto [output, run_err] = DefaultCommandRunner().Run(command);
    if (run_err) {
      return {std::nullopt, UnLoggedErrorf(ctx, run_err, "Error running command %v", PrintableCmd(command))};
    }
    return {std::move(output), nullptr};
  };
}

// One flavour ready for matching. IsFlavor and ReadVersion each call release_func, so a matching
// flavour has its file read, or its program run, twice. The unique_ptr members make the type
// movable but not copyable.
struct Distro {
  std::string flavor;
  ReleaseReader release_func;
  std::unique_ptr<RE2> flavor_regexp;
  std::unique_ptr<RE2> version_regexp;
  int version_position;

  Result<bool> IsFlavor(const DvtContext* ctx) const {
    auto [text, err] = release_func(ctx);
    // Passed on unwrapped, so that the caller can still recognise the kind of error and stop.
    if (err.As<FileRefusedError>()) return {false, err};
    if (err) {
      return {false, UnLoggedErrorf(ctx, err,
                                    "Error getting getting contents from release reader for "
                                    "detecting linux flavor %v",
                                    flavor)};
    }
    if (!text) return {false, nullptr};
    return {RE2::PartialMatch(*text, *flavor_regexp), nullptr};
  }

  Result<Version> ReadVersion(const DvtContext* ctx) const {
    auto [text, err] = release_func(ctx);
    if (err) {
      return {Version(), UnLoggedErrorf(ctx, err,
                                        "Error getting getting contents from release reader "
                                        "getting version of linux flavor %v",
                                        flavor)};
    }
    // The text can vanish between IsFlavor and this second read. It then counts as empty, and the
    // missing version is reported as an error. The groups below point into this string, which must
    // outlive them.
    const std::string content = text.value_or("");
    // Group 0 is the whole match, so reaching group n takes n + 1 entries; for rhel, position 5
    // needs 6.
    std::vector<re2::StringPiece> groups(version_position + 1);
    if (!version_regexp->Match(content, 0, content.size(), RE2::UNANCHORED, groups.data(),
                               static_cast<int>(groups.size()))) {
      return {Version(),
              Errorf(ctx, nullptr, "Could not find version in from release reader for linux flavor %v", flavor)};
    }
    // A group that took no part in the match has a null data pointer and becomes an empty string.
    const std::string found(groups[version_position].data() ? groups[version_position] : "");
    // The patterns accept any run of digits and dots, so matched text may still be no valid
    // version.
    auto [version, parse_err] = NewVersionFromStr(found, ctx);
    if (parse_err) {
      return {Version(), Errorf(ctx, parse_err,
                                "Error creating version out of %v found in release reader for "
                                "linux flavor %v",
                                found, flavor)};
    }
    return {std::move(version), nullptr};
  }
};

// Plain pointers and an int, so the table can be constexpr; the compiled expressions are made in
// InitDistros. version_position counts opening parentheses from 1. In the rhel pattern the version
// is group 5, so "CentOS Linux release 7.9.2009 (Core)" gives "7.9.2009".
struct PatternSpec {
  const char* flavor;
  const char* flavor_pattern;
  const char* version_pattern;
  int version_position;
};

// Visited in this order, so the multiple-flavours warning and the first failure met are
// the same on every run.
constexpr std::array<PatternSpec, 5> kSpecs{{
    {"amazon", R"((?m:^Amazon Linux))", R"((?m:^Amazon Linux AMI release ((\d|\.)+)))", 1},
    {"rhel", R"((?m:^((Red Hat Enterprise Linux \w+)|(CentOS))))",
     R"((?m:^((Red Hat Enterprise Linux \w+)|(CentOS( Linux)?)) release ((\d|\.)+)))", 5},
    {"suse", R"((?m:^SUSE Linux Enterprise Server))", R"((?m:^VERSION = ((\d|\.)+)))", 1},
    {"debian", R"((?m:^Distributor ID:\s+Debian))", R"((?m:^Release:\s+((\d|\.)+)))", 1},
    {"ubuntu", R"((?m:^DISTRIB_ID=Ubuntu))", R"((?m:^DISTRIB_RELEASE=((\d|\.)+)))", 1},
}};

// Any name not listed falls through to /etc/lsb-release, which serves ubuntu. A flavour added to
// kSpecs therefore needs its own line here unless it uses that file.
ReleaseReader ReaderFor(const std::string& flavor) {
  if (flavor == "amazon") return MakeReleaseFileReaderFunc("/etc/system-release");
  if (flavor == "rhel") return MakeReleaseFileReaderFunc("/etc/redhat-release");
  if (flavor == "suse") return MakeReleaseFileReaderFunc("/etc/SuSE-release");
  if (flavor == "debian") return MakeExecReaderFunc("lsb_release", {"-a"});
  return MakeReleaseFileReaderFunc("/etc/lsb-release");
}

// Null until InitDistros succeeds. The list does not change after it is published, so detection
// reads it without a lock.
std::atomic<const std::vector<Distro>*> distros{nullptr};
std::mutex init_mutex;

}  // namespace

// Safe to repeat: the mutex lets one caller build the list, and later calls return at once. On a
// bad pattern the partial list is freed and the pointer stays null, so detection remains
// unavailable.
Error InitDistros() {
  std::lock_guard lock(init_mutex);
  if (distros.load()) return nullptr;
  auto built = std::make_unique<std::vector<Distro>>();
  for (const PatternSpec& pattern : kSpecs) {
    Distro d{pattern.flavor, ReaderFor(pattern.flavor), std::make_unique<RE2>(pattern.flavor_pattern),
             std::make_unique<RE2>(pattern.version_pattern), pattern.version_position};
    // RE2 reports a bad pattern through ok() and does not throw, so both expressions are checked
    // before the entry is moved into the list.
    for (const RE2* re : {d.flavor_regexp.get(), d.version_regexp.get()}) {
      if (!re->ok()) {
        return Errorf(nullptr, nullptr, "Error compiling linux flavor pattern %v : %v", re->pattern(), re->error());
      }
    }
    built->push_back(std::move(d));
  }
  distros.store(built.release());  // immortal: detection may run in tasks that never end
  return nullptr;
}

// Affects reads that start afterwards. A reader asks for the prefix when it runs, so changing it
// during a detection could mix two trees.
void SetReleasePathPrefix(std::string prefix) {
  std::lock_guard lock(prefix_mutex);
  PrefixStore() = std::move(prefix);
}

std::string ReleasePathPrefix() {
  std::lock_guard lock(prefix_mutex);
  return PrefixStore();
}

// A refused file, or a version that cannot be read for a matching flavour, returns an error with
// an empty flavour. Other read failures only cost that flavour its chance. With no single match
// the result is kGenericFlavor, an empty version and no error.
FlavorAndVersion LinuxFlavorAndVersion(const DvtContext* ctx) {
  const std::vector<Distro>* all = distros.load();
  if (!all) Panicf(ctx, nullptr, "Linux flavor detection used before InitDistros");
  std::vector<std::string> matches;
  Version version;
  for (const Distro& d : *all) {
    auto [is_flavor, err] = d.IsFlavor(ctx);
    // A FIFO, a device or a huge file where a release file belongs is not a host to guess
    // about: the caller stops.
    if (err.As<FileRefusedError>()) {
      return {"", Version(), Errorf(ctx, err, "Error determining if we're running on linux flavor %v", d.flavor)};
    }
    // Logged and passed over, so a broken lsb_release does not keep the remaining flavours from
    // being tried.
    if (err) {
      Warnf(ctx, err, "Error determining if we're running on linux flavor %v", d.flavor);
      continue;
    }
    if (!is_flavor) continue;
    matches.push_back(d.flavor);
    auto [v, version_err] = d.ReadVersion(ctx);
    if (version_err) {
      return {"", Version(),
              Errorf(ctx, version_err, "Error determining version of %v linux that we're running on", d.flavor)};
    }
    // Holds the version of the latest match, and is used only when there was exactly one, so it
    // belongs to matches[0].
    version = std::move(v);
  }
  if (matches.size() == 1) {
    Debugf(ctx, "Detected linux flavor %v version %v", matches[0], version.String());
    return {matches[0], version, nullptr};
  }
  // Two matching texts give no ground for choosing between them, so the warning lists the flavours
  // and the version is discarded.
  if (matches.size() > 1) {
    Warnf(ctx, nullptr, "Detected multiple Linux flavors: %v .  Defaulting to generic Linux.",
          JoinSlice(matches, ", "));
  } else {
    Debugf(ctx, "No linux flavor detected.  Defaulting to generic linux flavor.");
  }
  return {kGenericFlavor, Version(), nullptr};
}

}  // namespace orvo::util::distros
