/*
 * Searches the builds under a download base for one whose server program reports a wanted git
 * version and set of modules. BinForVersion lists the base and hands each entry to IsValidOrvoDir,
 * which checks the layout and the program file before VersionOf runs the program and parses what
 * it prints. VersionInBin takes the same last steps for a bin directory that is already known. If
 * a run fails for want of a shared library on a machine with enterprise, LogLddResults adds the
 * output of ldd to the log. No state is kept between calls; what was refused or passed over goes
 * back in the result.
 */
#include "orvoversion/bin_for_version.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "orvoversion/enterprise/enterprise.h"
#include "util/base/trim_space.h"
#include "util/files.h"
#include "util/list_helpers.h"
#include "util/printable_cmd.h"

namespace orvo::orvoversion {
namespace {

// Applies to each command by itself: a probe and the ldd run after it may together take up to a
// minute for one build.
constexpr std::chrono::milliseconds kProbeTimeLimit{30000};
// A version text, or a library listing, is a few lines.
constexpr std::size_t kProbeOutputLimit = 64 * 1024;
// All of these must be in bin/ for a directory to count as a build, though only orvod is run.
constexpr const char* kPrograms[] = {"orvo", "orvod", "orvos", "orvorestore", "orvodump"};
// The dynamic loader's wording for a library it cannot find. It goes to stderr, which is why the
// probe captures both streams.
constexpr std::string_view kMissingLibraryText = "cannot open shared object file: No such file or directory";

util::CommandRunner& RunnerOf(const ProbeEnv& env) { return env.runner ? *env.runner : util::DefaultCommandRunner(); }

// The names in the directory (without "." and ".."), in byte order.
util::Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  auto [names, err] = util::ListDirectory(path);
  // A failed read keeps the name this finder's log has always given it.
  if (const auto* os = err.As<util::OsError>(); os != nullptr && os->op() == "readdir") {
    // Only the operation's name changes; the path and the system's error number are carried over.
    return {{}, util::OsErr("readdirent", path, os->sys_errno())};
  }
  if (err) return {{}, err};
  // The system lists a directory in no fixed order. Sorting makes the choice between two matching
  // builds, and the order of the seen list, the same on every run.
  std::sort(names.begin(), names.end());
  return {std::move(names), nullptr};
}

// Drops a carriage return only in front of a newline: "a\r\nb\r" becomes "a\nb\r".
std::string ReplaceCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Keeps empty pieces, so n separators give n + 1 pieces: "a\n" gives "a" and "". A single line
// that ends in a newline therefore counts as two lines in VersionOf and is turned down at the
// second line, not by the count.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The text after the first occurrence of marker, or nullopt when the line lacks it.
std::optional<std::string> After(const std::string& line, std::string_view marker) {
  // The marker may stand anywhere in the line, so text in front of it is ignored.
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return line.substr(at + marker.size());
}

// Runs the checked server program with "--version" and reads what it prints.
// Sets *denied when the probe, with the rights of others, may not execute the program.
util::Result<std::shared_ptr<OrvoVersion>> VersionOf(const util::CheckedProgram& program, const util::DvtContext* ctx,
                                                     const ProbeEnv& env, bool* denied = nullptr);

/// Why a directory without bin/ is no build: an archive unpacked into a directory of its own
/// leaves the build one level down, which the message names so that it is not missed.
std::string NoBinHere(const std::string& dir, const util::DvtContext* ctx) {
  // This only improves the message: if the directory cannot be listed, or an entry cannot be
  // looked at, the plain text is used. For base/a/b/bin the message about a names b/bin/; the
  // first such entry in byte order is taken.
  auto [names, err] = ReadDirNames(dir);
  if (!err) {
    for (const std::string& name : names) {
      auto [deeper, deeper_err] = util::IsDir(util::JoinPath({dir, name, "bin"}), ctx);
      if (!deeper_err && deeper) {
        return util::Sprintf(
            "no bin/ in it, but %v/bin/ one level down; a build's bin/ must lie directly in its "
            "directory under the download base",
            name);
      }
    }
  }
  return "no bin/ in it";
}

/// "NAME (git version G, modules M)": how a build's version shows in BinDir::seen.
std::string DescribeBuild(const std::string& name, const OrvoVersion& version) {
  return util::Sprintf("%v (git version %v, modules %v)", name, version.GitVersion, ModulesText(version));
}

}  // namespace

// The first match in byte order wins and later entries are not probed. The order is not one of
// versions: "10.0" comes before "9.0". An entry that fails is noted in seen and the search goes
// on, so one broken build does not hide a good one.
BinDir BinForVersion(const OrvoVersion& version, const std::string& download_base, const util::DvtContext* ctx,
                     const ProbeEnv& env) {
  if (download_base.empty() || download_base[0] != '/') {
    return {"", false, util::Errorf(ctx, nullptr, "downloadBase=%v is not an absolute path", download_base)};
  }
  auto [names, list_err] = ReadDirNames(download_base);
  if (list_err) {
    // A base that does not exist is reported by the last field and not as an error, so a caller
    // can tell it from a base without a match, where that field stays unset.
    if (util::IsNotExist(list_err)) return {"", false, nullptr, {}, {}, true};
    // From here to the return the errors are built for the log only. Stat is asked for a clearer
    // reason, such as the base being a file, but the caller gets the listing's own error.
    util::Errorf(ctx, list_err, "Error reading version directory (%v)", download_base);
    auto [info, stat_err] = util::Stat(download_base, ctx);
    if (stat_err) {
      util::Errorf(ctx, stat_err, "Error running Stat() on version directory (%v)", download_base);
    } else if (!info.IsDir()) {
      util::Errorf(ctx, nullptr,
                   "downloadBase=%v is not a directory!  Please change it to be a directory or "
                   "specify a different downloadBase",
                   download_base);
    }
    return {"", false, list_err};
  }
  std::vector<util::Error> refused;
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    const std::string candidate = util::JoinPath({download_base, name});
    auto [valid, found, err, why_refused, not_build] = IsValidOrvoDir(candidate, ctx, env);
    // Must be tested before err: a probe that was denied sets both, and would otherwise be noted
    // as a build without a version and be missing from refused.
    if (why_refused) {
      refused.push_back(why_refused);
      seen.push_back(util::Sprintf("%v (not run)", name));
      continue;
    }
    if (err) {
      util::Debugf(ctx, "Error checking if %v is a valid orvo directory -- ignoring this dir.", candidate);
      seen.push_back(util::Sprintf("%v (no version: %v)", name, err));
      continue;
    }
    if (!valid) {
      seen.push_back(util::Sprintf("%v (not a build: %v)", name, not_build));
      continue;
    }
    // found is set whenever valid is true, so it can be read here. The git version must be equal
    // as text, while the modules may come in any order.
    if (found->GitVersion == version.GitVersion && util::SliceUnorderedEqual(found->Modules, version.Modules, ctx)) {
      // What was refused on the way is returned with a match too.
      return {util::JoinPath({candidate, "bin"}), true, nullptr, std::move(refused), std::move(seen)};
    }
    seen.push_back(DescribeBuild(name, *found));
  }
  return {"", false, nullptr, std::move(refused), std::move(seen)};
}

std::string ModulesText(const OrvoVersion& version) {
  return version.Modules.empty() ? "none" : util::JoinSlice(version.Modules, " ");
}

// The order of the checks matters: nothing in the directory is run until the layout is complete
// and CheckProgram has accepted orvod. A directory that is no build gets a reason in words and no
// error; a refused program fills the refusal; a failed probe fills the error, and the refusal as
// well if execution was denied.
OrvoDir IsValidOrvoDir(const std::string& dir, const util::DvtContext* ctx, const ProbeEnv& env) {
  auto [is_dir, dir_err] = util::IsDir(dir, ctx);
  if (dir_err) return {false, nullptr, dir_err};
  if (!is_dir) return {false, nullptr, nullptr, nullptr, "not a directory"};
  const std::string bin = util::JoinPath({dir, "bin"});
  auto [bin_is_dir, bin_err] = util::IsDir(bin, ctx);
  if (bin_err) return {false, nullptr, nullptr, nullptr, util::Sprintf("bin/ cannot be looked at: %v", bin_err)};
  if (!bin_is_dir) return {false, nullptr, nullptr, nullptr, NoBinHere(dir, ctx)};
  std::vector<std::string> lacking;
  for (const char* program : kPrograms) {
    auto [exists, err] = util::FileExists(util::JoinPath({bin, program}), ctx);
    // A program that cannot be looked at counts as lacking. The loop goes on after the first one
    // so that the message names them all.
    if (err || !exists) lacking.push_back(program);
  }
  if (!lacking.empty()) {
    return {false, nullptr, nullptr, nullptr, util::Sprintf("bin/ lacks %v", util::JoinSlice(lacking, ", "))};
  }
  auto [program, check_err] = util::CheckProgram(util::JoinPath({bin, "orvod"}), env.trust);
  if (check_err) {
    util::Warnf(ctx, nullptr, "Not running %v; to use this build, %v", check_err, kUnsafeBuildFix);
    return {false, nullptr, nullptr, check_err};
  }
  bool denied = false;
  auto [version, err] = VersionOf(program, ctx, env, &denied);
  if (err) {
    util::Error logged = util::Errorf(ctx, err, "Error getting gitVersion for %v", bin);
    if (!denied) return {false, nullptr, logged};
    return {false, nullptr, logged, util::Error(std::make_shared<const ProbeDeniedError>(program.path()))};
  }
  return {true, std::move(version), nullptr};
}

// Does not look for the other programs of a build. With no list of refusals to add to, a program
// that fails the check is an error here, and so is a denied run, since no denied flag is passed.
util::Result<std::shared_ptr<OrvoVersion>> VersionInBin(const std::string& bin, const util::DvtContext* ctx,
                                                        const ProbeEnv& env) {
  auto [program, check_err] = util::CheckProgram(util::JoinPath({bin, "orvod"}), env.trust);
  if (check_err) return {nullptr, util::Errorf(ctx, check_err, "Not running the server program")};
  return VersionOf(program, ctx, env);
}

namespace {

// For the lines "db version v1.2.3", "git version: abc" and "modules: x y" the result has the name
// 1.2.3, the git version abc and the modules x and y. The first two lines must come in this order;
// modules are looked for from the third line on and may be absent.
util::Result<std::shared_ptr<OrvoVersion>> VersionOf(const util::CheckedProgram& program, const util::DvtContext* ctx,
                                                     const ProbeEnv& env, bool* denied) {
  util::Command command{{program.path(), "--version"}, util::Capture::kStdoutAndStderr, kProbeTimeLimit};
  // The program is run through the descriptor that CheckProgram opened, so a file put at the same
  // path after the check is not the one that runs. The path stays in the arguments, where the
  // program and the log see it.
  command.exec_fd = program.fd();
  // Build code: the checks cover the program's file and directories, not what it loads (its
  // libraries) nor a writer that opened it before it became root's, so root never runs it.
  command.unprivileged = true;
  command.output_limit = kProbeOutputLimit;
  const std::string printable = util::PrintableCmd(command);
  auto [raw, run_err] = RunnerOf(env).Run(command);
  // Set before the error is wrapped below, while the system's error number is at hand. Only EACCES
  // counts; a time limit or a failing exit leaves the flag as it was.
  if (const auto* os = run_err.As<util::OsError>(); denied != nullptr && os != nullptr && os->sys_errno() == EACCES) {
    *denied = true;
  }
  if (run_err) {
    auto [has_enterprise, ent_err] = enterprise::MachineHasEnterprise(ctx);
    if (ent_err) {
      util::Debugf(ctx,
                   "Not checking for enterprise dependency error because there was an error "
                   "checking if machine has enterprise : %v.",
                   ent_err);
    } else if (has_enterprise && raw.find(kMissingLibraryText) != std::string::npos) {
      // ldd only adds detail to the log. The error returned next is the same whether or not it
      // worked, and its own code lets a caller tell missing libraries from other failures.
      LogLddResults(program, ctx, env);
      return {nullptr, util::ErrorfWithCode(ctx, util::kMissingEnterpriseLibsCode, run_err,
                                            "Unable to run cmd = %v due to missing enterprise "
                                            "dependencies. Output = %v",
                                            printable, raw)};
    }
    return {nullptr, util::Errorf(ctx, run_err, "Error running cmd = %v : output = %v", printable, raw)};
  }

  const std::string output = ReplaceCrlf(raw);
  const std::vector<std::string> lines = Split(output, '\n');
  if (lines.size() < 2) {
    return {nullptr, util::Errorf(ctx, nullptr, "Error parsing output from %v : Expected at least 2 lines, not %v",
                                  printable, output)};
  }
  const auto name = After(lines[0], "db version v");
  if (!name) {
    return {nullptr,
            util::Errorf(ctx, nullptr, "Error parsing output from %v : Unexpected string format in first line = %v",
                         printable, output)};
  }
  const auto git_version = After(lines[1], "git version: ");
  if (!git_version) {
    return {nullptr,
            util::Errorf(ctx, nullptr, "Error parsing output from %v : Unexpected string format in second line = %v",
                         printable, output)};
  }
  std::vector<std::string> modules;
  // Modules from several such lines are added up. The word "none" stands for an empty list and
  // must not become a module of that name, or the comparison with a wanted version without modules
  // would fail.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto listed = After(lines[i], "modules: ");
    if (!listed) continue;
    const std::string trimmed(util::TrimSpace(*listed));
    if (trimmed == "none") continue;
    for (const std::string& piece : Split(trimmed, ' ')) modules.emplace_back(util::TrimSpace(piece));
  }
  return NewOrvoVersion(*name, *git_version, modules);
}

}  // namespace

void LogLddResults(const util::CheckedProgram& program, const util::DvtContext* ctx, const ProbeEnv& env) {
  // ldd loads the program it is given (and its libraries): it gets the checked file itself,
  // by descriptor, and runs without root's rights like the probe.
  util::Command command{{"ldd", util::kArgFdPath}, util::Capture::kStdoutDropStderr, kProbeTimeLimit};
  // Goes with kArgFdPath in the arguments, which stands for this descriptor on ldd's command line.
  command.arg_fd = program.fd();
  command.unprivileged = true;
  command.output_limit = kProbeOutputLimit;
  auto [output, err] = RunnerOf(env).Run(command);
  // The caller is already reporting a failed run, so a failure here is logged at debug level and
  // goes no further.
  if (err) {
    util::Debugf(ctx,
                 "Not returning ldd command result (for enterprise dependency checks) because of "
                 "an error. Command = %v, err = %v",
                 util::PrintableCmd(command), err);
    return;
  }
  util::Warnf2(ctx, nullptr, "Missing enterprise dependencies. Result of 'ldd %v' :\n%v", program.path(), output);
}

}  // namespace orvo::orvoversion
