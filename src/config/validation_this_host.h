// The forms a document must have before a command writes files for this host's processes:
// each such process's type picks a program and its name forms file names and appears in
// boot scripts, and the UI base URL goes into a comment line of every configuration file.
// Reads the document only; any thread, as long as no task changes the document meanwhile.
#pragma once

#include "config/cluster_config.h"
#include "hosts/host_port.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// Refuses, with a logged error naming the offending value: a "uiBaseUrl" that cannot stand
/// in a YAML comment line (a line break, another control character, not UTF-8); among the
/// processes whose host name equals local_host exactly (the ones a command writes files
/// for), a type other than "orvod"/"orvos", a name that cannot form a file name or forms
/// one longer than NAME_MAX ("<type>-<name>.conf"), or two processes with the same type and
/// name. Null when the document is safe.
[[nodiscard]] util::Error CheckSafeForThisHost(const ClusterConfig& doc, const hosts::Host& local_host,
                                               const util::DvtContext* ctx);

}  // namespace orvo::config
