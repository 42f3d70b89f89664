// The internal system identity of a keyfile: user "__system" on "local" by "ORVODB-CR",
// whose password is the keyfile's contents without white space. The contents must be
// base64 letters only ("A"-"Z", "a"-"z", "0"-"9", "+", "/"; no "=") and 6 to 1024 of them.
// Pure functions (failures are logged); thread-safe.
#pragma once

#include <memory>
#include <string>

#include "config/authconfig/auth_config.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::global::globalauth {

/// The contents without white space (tab, line feed, vertical tab, form feed, carriage
/// return, space). Errors (logged, without the key): "Character
/// number <byte offset> of key file contents is '<c>', which is not base64.\n" for the
/// first character outside the alphabet, and "The base64 content of the key file contents
/// must be at least 6 and at most 1024 characters long; the given key is <length>".
/// Invalid UTF-8 counts one replacement character per bad byte.
[[nodiscard]] util::Result<std::string> squishToBase64(const std::string& contents, const util::DvtContext* ctx);

/// The identity of the squished contents; squishToBase64's failure unchanged.
[[nodiscard]] util::Result<std::shared_ptr<const config::authconfig::AuthInfo>> KeyfileContentsAuthInfo(
    const std::string& contents, const util::DvtContext* ctx);

}  // namespace orvo::global::globalauth
