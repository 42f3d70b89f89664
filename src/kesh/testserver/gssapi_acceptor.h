// GssapiAcceptor: the test server's side of one SASL GSSAPI conversation: Kerberos context
// tokens accepted with the keys of a service keytab (any service principal in it), then the
// wrapped security-layer offer (as a conforming server without security layers makes it:
// "no security layer" and a largest message of 0, unless a test gives other bytes) and the
// check of the client's wrapped answer: "no security layer", a largest message of 0, and an
// authorisation identity that is empty or the client's own principal. Belongs to one
// connection; not for concurrent use.
#pragma once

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

  /// Answers one client message; an error ends the conversation as a failed login.
  util::Result<Reply> Next(std::string_view client_payload);

  /// Once done: the client's principal and the service principal its ticket was for.
  const std::string& client() const { return context_->initiator_name(); }
  const std::string& service() const { return context_->acceptor_name(); }

 private:
  enum class Stage { kContext, kOffer, kAnswer, kDone };
  GssapiAcceptor(std::unique_ptr<GssContext> context, std::string offer)
      : context_(std::move(context)), offer_(std::move(offer)) {}
  util::Result<Reply> Offer();

  std::unique_ptr<GssContext> context_;
  std::string offer_;
  Stage stage_ = Stage::kContext;
};

}  // namespace orvo::kesh::testserver
