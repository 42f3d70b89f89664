// Secret keys of loosely typed trees: which map keys hold passwords, keys or credentials
// (the server's password options, the document's credentials), and masked copies of trees
// for messages. A message that shows a tree shows MaskSecrets of it, so no secret reaches a
// log line or an error text. Pure functions; thread-safe.
#pragma once

#include <string_view>

#include "util/base/value.h"

namespace orvo::util {

/// True for a key whose value is a secret: every key ending in "password" or "pwd" (in any
/// case), and "key", "salt", "storedKey", "serverKey".
bool IsSecretKey(std::string_view key);

/// True when v holds, in a map at any depth (lists entered), a value that is not null under
/// a secret key: exactly what MaskSecrets would hide.
bool HoldsSecret(const Value& v);

/// A copy of v in which the value of every secret text key of every map, at any depth, is
/// "<password>". Shares nothing with v.
Value MaskSecrets(const Value& v);

/// The value as a message may show it when it sits under `key`: "<password>" for a secret
/// key, else MaskSecrets(v).
Value MaskedUnder(std::string_view key, const Value& v);

}  // namespace orvo::util
