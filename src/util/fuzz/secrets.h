// Fuzz support: which texts of an input are secrets, and the check that none reaches a
// message. A secret counts only when it is long enough not to turn up in a message by
// chance and appears once in the input, so that no other part of the input can have put it
// there. Pure; any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "util/base/escape_controls.h"
#include "util/base/secret_keys.h"
#include "util/base/value.h"

namespace orvo::fuzz {

inline bool Occurs(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

inline bool CountsAsSecret(std::string_view input, std::string_view secret) {
  if (secret.size() < 6) return false;
  const std::size_t first = input.find(secret);
  return first != std::string_view::npos && input.find(secret, first + 1) == std::string_view::npos;
}

/// The text values under secret keys anywhere in a generic tree.
inline void SecretsOfTree(const util::Value& v, std::string_view input, std::vector<std::string>* out) {
  if (const util::List* l = v.AsList()) {
    for (const util::Value& e : *l) SecretsOfTree(e, input, out);
  } else if (const util::TextMap* m = v.AsTextMap()) {
    for (const auto& [k, e] : *m) {
      const std::string* s = e.AsString();
      if (s && util::IsSecretKey(k) && CountsAsSecret(input, *s)) out->push_back(*s);
      SecretsOfTree(e, input, out);
    }
  }
}

/// Whether a message shows a secret, as it is or as a terminal is shown it (control
/// characters escaped).
inline bool Shows(std::string_view message, const std::string& secret) {
  return Occurs(message, secret) || Occurs(message, util::EscapeControls(secret));
}

/// Aborts, naming where and what, when a message shows a secret.
inline void Leaked(std::string_view where, const std::string& secret, std::string_view message) {
  std::fprintf(stderr, "%.*s shows the secret \"%s\": %.*s\n", static_cast<int>(where.size()), where.data(),
               secret.c_str(), static_cast<int>(message.size()), message.data());
  std::abort();
}

/// Aborts when a message shows one of the secrets.
inline void ExpectNoSecret(const std::vector<std::string>& secrets, std::string_view where, std::string_view message) {
  for (const std::string& s : secrets) {
    if (Shows(message, s)) Leaked(where, s, message);
  }
}

}  // namespace orvo::fuzz
