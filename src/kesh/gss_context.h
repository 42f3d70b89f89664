// GssContext: one GSS-API security context over MIT Kerberos, on either side of a login,
// with what the SASL "GSSAPI" conversation needs: token steps until the context is
// established, integrity-only wrap and unwrap of the final security-layer messages, and the
// principal names of both ends. Failures carry the library's own status texts.
// The initiator takes its credentials from the ticket cache it is given, never from the
// process's shared one; the library reads KRB5_CONFIG, which is settled at start-up.
// One object serves one conversation and is not for concurrent use; separate objects may be
// used from different threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/base/error.h"

namespace orvo::kesh {

class GssContext {
 public:
  /// The initiating side: the credentials of the ticket cache named `cache` (its own
  /// principal), aimed at the Kerberos service principal ("service/host@REALM"), mutual
  /// authentication and integrity asked. The principal is taken as it is written: no host
  /// name is looked up.
  static util::Result<std::unique_ptr<GssContext>> Initiator(const std::string& cache,
                                                             std::string_view service_principal);
  /// The accepting side, with the keys of the keytab file: any service principal it holds.
  static util::Result<std::unique_ptr<GssContext>> Acceptor(const std::string& keytab);

  ~GssContext();
  GssContext(const GssContext&) = delete;
  GssContext& operator=(const GssContext&) = delete;

  /// Takes the peer's token (empty for the initiator's first step) and gives the token to
  /// send, which may be empty. An error ends the conversation.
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
