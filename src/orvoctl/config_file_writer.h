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

#include "orvoversion/orvo_version.h"
#include "state/processargs/proc_args.h"
#include "util/dvt_context.h"
#include "util/error.h"
#include "util/io.h"

namespace orvo::orvoctl {

/// Writes the header lines that apply (one for each of VkqBaseUrl and VkqUiBaseUrl that is
/// set), then the adjusted tree as YAML, onto an open output. A header setting holding a line
/// break is refused before anything is written (it would end the comment and put its rest
/// into the file as configuration). On a later failure the header is in the output and the
/// body is not.
[[nodiscard]] util::Error WriteArgs(util::Writer& writer, const state::processargs::ProcArgs& args,
                                    const orvoversion::OrvoVersion& version, bool addFork,
                                    const util::DvtContext* ctx);

/// Writes the same text to the file at an absolute path in one step (temporary file, flush,
/// rename), so a failure leaves the previous file as it was. A file whose text holds one of
/// the four password options ends with mode 0640, owned by the running user (root) and the
/// primary group of server_user (the account the init script runs the server under), or
/// 0600 with a warning when that account does not exist; any other file keeps an existing
/// file's mode and owner, or is created 0666 less the umask.
[[nodiscard]] util::Error WriteConfigFile(const std::string& path,
                                          const state::processargs::ProcArgs& args,
                                          const orvoversion::OrvoVersion& version, bool addFork,
                                          const std::string& server_user,
                                          const util::DvtContext* ctx);

}  // namespace orvo::orvoctl
