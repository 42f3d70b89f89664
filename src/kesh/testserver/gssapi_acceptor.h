// GssapiAcceptor: the test server's side of one SASL GSSAPI conversation: Kerberos context
// tokens accepted with the keys of a service keytab (any service principal in it), then the
// wrapped security-layer offer (as a conforming server without security layers makes it:
// "no security layer" and a largest message of 0, unless a test gives other bytes) and the
// check of the client's wrapped answer: "no security layer", a largest message of 0, and an
// authorisation identity that is empty or the client's own principal. Belongs to one
// connection; not for concurrent use.
#pragma once

#include <gssapi/gssapi.h>

#include <memory>
#include <string>
#include <string_view>

#include "kesh/gss_context.h"
#include "util/base/error.h"

namespace orvo::kesh::testserver {

class GssapiAcceptor {
 public:
  struct Reply {
    std::string payload;
    bool done = false;
  };

  /// The offer of a server that supports no security layer: only "no security layer", and
  /// no largest message.
  static constexpr char kConformingOffer[] = {'\x01', '\x00', '\x00', '\x00'};

  /// A conversation with the keys of the keytab file; an error when they cannot be read.
  /// `offer` is the security-layer offer's bytes before wrapping (empty: kConformingOffer).
  static util::Result<std::unique_ptr<GssapiAcceptor>> Start(const std::string& keytab, std::string offer = "");
  ~GssapiAcceptor();
  GssapiAcceptor(const GssapiAcceptor&) = delete;
  GssapiAcceptor& operator=(const GssapiAcceptor&) = delete;

  /// Answers one client message; an error ends the conversation as a failed login.
  util::Result<Reply> Next(std::string_view client_payload);

  /// Once done: the client's principal and the service principal its ticket was for.
  const std::string& client() const { return context_->initiator_name(); }
  const std::string& service() const { return context_->acceptor_name(); }

 private:
  enum class Stage { kContext, kOffer, kAnswer, kDone };
  GssapiAcceptor(gss_cred_id_t cred, std::string offer) : cred_(cred), offer_(std::move(offer)) {}
  /// One token of the client's context; the context once established.
  util::Result<std::string> Accept(std::string_view token);
  util::Result<Reply> Offer();

  gss_cred_id_t cred_;                         // the keytab's keys
  gss_ctx_id_t accepting_ = GSS_C_NO_CONTEXT;  // until established
  std::unique_ptr<GssContext> context_;        // once established
  std::string offer_;
  Stage stage_ = Stage::kContext;
};

}  // namespace orvo::kesh::testserver
