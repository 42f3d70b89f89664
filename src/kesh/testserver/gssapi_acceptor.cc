// The accepting side of the SASL GSSAPI conversation.
#include "kesh/testserver/gssapi_acceptor.h"

#include "kesh/gssapi_login.h"

namespace orvo::kesh::testserver {
namespace {

util::Error Fail(const std::string& text) { return util::NewError("testserver: GSSAPI: " + text); }

}  // namespace

util::Result<std::unique_ptr<GssapiAcceptor>> GssapiAcceptor::Start(const std::string& keytab, std::string offer) {
  if (keytab.empty()) return {nullptr, Fail("no service keytab")};
  auto [context, err] = GssContext::Acceptor(keytab);
  if (err) return {nullptr, err};
  if (offer.empty()) offer = std::string(kConformingOffer, sizeof kConformingOffer);
  return {std::unique_ptr<GssapiAcceptor>(new GssapiAcceptor(std::move(context), std::move(offer))), nullptr};
}

util::Result<GssapiAcceptor::Reply> GssapiAcceptor::Next(std::string_view client_payload) {
  switch (stage_) {
    case Stage::kContext: {
      auto [token, err] = context_->Step(client_payload);
      if (err) return {{}, err};
      if (!context_->established()) return {{std::move(token), false}, nullptr};
      if (!context_->integrity()) return {{}, Fail("the security context offers no integrity protection")};
      // The client still has our last token to take; it answers with an empty message.
      if (!token.empty()) {
        stage_ = Stage::kOffer;
        return {{std::move(token), false}, nullptr};
      }
      return Offer();
    }
    case Stage::kOffer:
      if (!client_payload.empty()) return {{}, Fail("unexpected token after the context was established")};
      return Offer();
    case Stage::kAnswer: {
      auto [answer, err] = context_->Unwrap(client_payload);
      if (err) return {{}, err};
      if (answer.size() < 4 || static_cast<unsigned char>(answer[0]) != kGssapiNoSecurityLayer) {
        return {{}, Fail("the client did not choose \"no security layer\"")};
      }
      if (answer.compare(1, 3, std::string(3, '\0')) != 0) {
        return {{}, Fail("the client chose no security layer but a largest message size other than 0")};
      }
      const std::string authzid = answer.substr(4);
      if (!authzid.empty() && authzid != client()) {
        return {{}, Fail("authorisation identity " + authzid + " is not " + client())};
      }
      stage_ = Stage::kDone;
      return {{"", true}, nullptr};
    }
    case Stage::kDone: break;
  }
  return {{}, Fail("the conversation is over")};
}

util::Result<GssapiAcceptor::Reply> GssapiAcceptor::Offer() {
  auto [wrapped, err] = context_->Wrap(offer_);
  if (err) return {{}, err};
  stage_ = Stage::kAnswer;
  return {{std::move(wrapped), false}, nullptr};
}

}  // namespace orvo::kesh::testserver
