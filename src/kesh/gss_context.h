// GssContext: one GSS-API security context over MIT Kerberos, with what the SASL "GSSAPI"
// conversation needs: the initiator's token steps until the context is established,
// integrity-only wrap and unwrap of the final security-layer messages, and the principal
// names of both ends. Failures carry the library's own status texts; the library reads
// KRB5_CONFIG, which is settled at start-up.
// One object serves one conversation and is not for concurrent use; separate objects may be
// used from different threads at once.
#pragma once

#include <gssapi/gssapi.h>

#include <memory>
#include <string>
#include <string_view>

#include "util/base/error.h"

namespace orvo::kesh {

/// Kerberos credentials for one use (GSS_C_INITIATE or GSS_C_ACCEPT) from one credential
/// store: `key` names its kind ("ccache", "keytab") and `place` its file; `label` says in a
/// failure what it is. The caller releases them with gss_release_cred.
util::Error AcquireKrb5Credentials(const char* key, const std::string& place, gss_cred_usage_t usage,
                                   std::string_view label, gss_cred_id_t* cred);

class GssContext {
 public:
  /// The initiating side: the credentials of the ticket cache named `cache` (its own principal;
  /// never the process's shared cache), aimed at the Kerberos service principal
  /// ("service/host@REALM"), mutual authentication and integrity asked. The principal is taken
  /// as it is written: no host name is looked up.
  static util::Result<std::unique_ptr<GssContext>> Initiator(const std::string& cache,
                                                             std::string_view service_principal);
  /// Takes over a context that the caller established, whichever side it is (the accepting
  /// side, say), with no other steps to take; the object deletes it when it ends, also when
  /// this fails.
  static util::Result<std::unique_ptr<GssContext>> Adopt(gss_ctx_id_t established);

  ~GssContext();
  GssContext(const GssContext&) = delete;
  GssContext& operator=(const GssContext&) = delete;

  /// The initiator's step: takes the acceptor's token (empty for the first step) and gives
  /// the token to send, which may be empty. An error ends the conversation.
  util::Result<std::string> Step(std::string_view peer_token);
  bool established() const { return established_; }
  /// Once established: whether messages can be integrity-protected, and whether the
  /// acceptor proved itself to the initiator (mutual authentication).
  bool integrity() const;
  bool mutual() const;
  /// Integrity-protected, not encrypted; only once established.
  util::Result<std::string> Wrap(std::string_view message) const;
  util::Result<std::string> Unwrap(std::string_view token) const;
  /// The initiator's and the acceptor's principal names, once established.
  const std::string& initiator_name() const { return initiator_name_; }
  const std::string& acceptor_name() const { return acceptor_name_; }

 private:
  struct Handles;
  explicit GssContext(std::unique_ptr<Handles> handles);
  util::Error NoteNames();

  std::unique_ptr<Handles> h_;
  bool established_ = false;
  std::string initiator_name_;
  std::string acceptor_name_;
};

}  // namespace orvo::kesh
