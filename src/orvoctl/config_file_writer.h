// The server configuration-file writer: a process's option tree as the file the server
// program reads at start (header comment lines, then the tree as YAML). The writer works
// on a private copy of the tree, which it adjusts first: the fork option when asked, path
// options stored as texts, the storage engine that an existing data directory records, and
// six numeric options as integers. The caller's tree is never changed.
// A call reads the global settings VkqBaseUrl, VkqUiBaseUrl and VkqGroupId without a lock
// (they are set before any file is written) and the read-only option table; calls on
// different trees may run in parallel.
#pragma once

#include <string>

#include "orvoctl/server_group.h"
#include "orvoversion/orvo_version.h"
#include "state/processargs/proc_args.h"
#include "util/base/error.h"
#include "util/base/io.h"
#include "util/dvt_context.h"

namespace orvo::orvoctl {

/// Writes the header lines that apply (one for each of VkqBaseUrl and VkqUiBaseUrl that is
/// set), then the adjusted tree as YAML, onto an open output. A header setting that cannot
/// stand in a YAML comment line (a line break, another control character, text that is not
/// UTF-8) is refused before anything is written: a line break would put its rest into the
/// file as configuration, the others make the file unreadable to the server. On a later
/// failure the header is in the output and the body is not.
[[nodiscard]] util::Error WriteArgs(util::Writer& writer, const state::processargs::ProcArgs& args,
                                    const orvoversion::OrvoVersion& version, bool addFork, const util::DvtContext* ctx);

/// A configuration file as WriteArgs lays it out, and whether it holds a password (by the
/// rule that masks secrets in messages, util::HoldsSecret: the password options among others).
struct ConfigFileText {
  std::string text;
  bool holds_password = false;
};

/// The text WriteArgs writes for the tree; nothing is written anywhere.
[[nodiscard]] util::Result<ConfigFileText> RenderConfigFile(const state::processargs::ProcArgs& args,
                                                            const orvoversion::OrvoVersion& version, bool addFork,
                                                            const util::DvtContext* ctx);

/// Writes the text to the file at an absolute path in one step (util::WriteFileAtomic), so a
/// failure leaves the previous file as it was. The file belongs to the running user (root).
/// One that holds a password ends with mode 0640 and the group (see PasswordFileGroup), or
/// 0600 with a warning when the server's account does not exist. Any other file keeps the
/// mode of a regular file standing there, at most 0755, while that lets others read it;
/// otherwise (a file that held a password) it gets the mode of a new file, 0644, whatever
/// the umask, so the server's account can read it.
[[nodiscard]] util::Error WriteConfigFile(const std::string& path, const ConfigFileText& file, const ServerGroup& group,
                                          const util::DvtContext* ctx);

}  // namespace orvo::orvoctl
