// InitFoundation: the foundation's part of start-up, called once from main before anything
// logs, starts a task or looks anything up. Nothing of the foundation starts a thread or
// runs a command from a static initialiser.
#pragma once

#include "util/base/error.h"

namespace orvo::util {

/// In order: the Kerberos ticket-cache variable, the nil-session error, the shared HTTP
/// client, the queue of caught task panics, the record of messages logged once, the
/// context's ignored file name and the default logger on standard error, and last the
/// current operating-system user ("Failed to get current user: %v"). A failure stops
/// start-up: main prints it and exits with 2.
[[nodiscard]] Error InitFoundation();

}  // namespace orvo::util
