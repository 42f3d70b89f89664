// GssapiAcceptor: the test server's side of one SASL GSSAPI conversation: Kerberos context
// tokens accepted with the keys of a service keytab (any service principal in it), then the
// wrapped security-layer offer ("no security layer" only, as the driver asks) and the check
// of the client's wrapped answer, whose authorisation identity must be empty or the client's
// own principal. Belongs to one connection; not for concurrent use.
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

  /// A conversation with the keys of the keytab file; an error when they cannot be read.
  static util::Result<std::unique_ptr<GssapiAcceptor>> Start(const std::string& keytab);

  /// Answers one client message; an error ends the conversation as a failed login.
  util::Result<Reply> Next(std::string_view client_payload);

  /// Once done: the client's principal and the service principal its ticket was for.
  const std::string& client() const { return context_->initiator_name(); }
  const std::string& service() const { return context_->acceptor_name(); }

 private:
  enum class Stage { kContext, kOffer, kAnswer, kDone };
  explicit GssapiAcceptor(std::unique_ptr<GssContext> context) : context_(std::move(context)) {}
  util::Result<Reply> Offer();

  std::unique_ptr<GssContext> context_;
  Stage stage_ = Stage::kContext;
};

}  // namespace orvo::kesh::testserver
