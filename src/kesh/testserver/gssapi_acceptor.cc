// The accepting side of the SASL GSSAPI conversation: the context is accepted here with the
// library, and the driver's GssContext takes it over once established, for the wrapped
// messages and the principal names.
#include "kesh/testserver/gssapi_acceptor.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <utility>

#include "kesh/gssapi_login.h"

namespace orvo::kesh::testserver {
namespace {

// Plays the server's half of a GSSAPI login, one client payload per call of Next. Start obtains
// the credentials from the keytab; Next then feeds tokens to Accept until the context stands,
// sends the wrapped offer, and checks the client's answer. stage_ records which message is due,
// and a Reply's second field turns true only when the answer is accepted. The half-built context
// lives in accepting_ and moves to context_ on completion, which Offer and the answer step rely
// on.
util::Error Fail(const std::string& text) { return util::NewError("testserver: GSSAPI: " + text); }

util::Error Fail(const std::string& step, OM_uint32 major, OM_uint32 minor) {
  return Fail(step + " failed (major status " + std::to_string(major) + ", minor " + std::to_string(minor) + ")");
}

}  // namespace

util::Result<std::unique_ptr<GssapiAcceptor>> GssapiAcceptor::Start(const std::string& keytab, std::string offer) {
  if (keytab.empty()) return {nullptr, Fail("no service keytab")};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  if (util::Error err = AcquireKrb5Credentials("keytab", keytab, GSS_C_ACCEPT, "the keys of the keytab", &cred)) {
    return {nullptr, err};
  }
  // The explicit length keeps any zero bytes of the array, where a plain C string would end.
  if (offer.empty()) offer = std::string(kConformingOffer, sizeof kConformingOffer);
  return {std::unique_ptr<GssapiAcceptor>(new GssapiAcceptor(cred, std::move(offer))), nullptr};
}

GssapiAcceptor::~GssapiAcceptor() {
  OM_uint32 minor = 0;
  // Set only while the handshake is unfinished; Accept empties it when it hands the context over.
  if (accepting_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &accepting_, GSS_C_NO_BUFFER);
  gss_release_cred(&minor, &cred_);
}

util::Result<std::string> GssapiAcceptor::Accept(std::string_view token) {
  OM_uint32 minor = 0;
  gss_buffer_desc in{token.size(), const_cast<char*>(token.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  const OM_uint32 major = gss_accept_sec_context(&minor, &accepting_, cred_, &in, GSS_C_NO_CHANNEL_BINDINGS, nullptr,
                                                 nullptr, &out, nullptr, nullptr, nullptr);
  std::string reply;
  if (out.length > 0) reply.assign(static_cast<const char*>(out.value), out.length);
  // A separate variable, so that releasing the buffer does not overwrite the minor status reported
  // below.
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &out);
  if (GSS_ERROR(major)) return {"", Fail("accepting the client's context", major, minor)};
  // context_ stays null here, which tells Next to expect another token.
  if (major & GSS_S_CONTINUE_NEEDED) return {std::move(reply), nullptr};
  // accepting_ is cleared before Adopt runs, so the destructor cannot delete the same context
  // again.
  auto [context, err] = GssContext::Adopt(std::exchange(accepting_, GSS_C_NO_CONTEXT));
  if (err) return {"", err};
  context_ = std::move(context);
  return {std::move(reply), nullptr};
}

util::Result<GssapiAcceptor::Reply> GssapiAcceptor::Next(std::string_view client_payload) {
  switch (stage_) {
    case Stage::kContext: {
      auto [token, err] = Accept(client_payload);
      if (err) return {{}, err};
      // The stage is unchanged, so the next payload goes to Accept again.
      if (!context_) return {{std::move(token), false}, nullptr};
      if (!context_->integrity()) return {{}, Fail("the security context offers no integrity protection")};
      // The client still has our last token to take; it answers with an empty message.
      if (!token.empty()) {
        stage_ = Stage::kOffer;
        return {{std::move(token), false}, nullptr};
      }
      // With no token left to deliver, the offer goes out in this same reply.
      return Offer();
    }
    case Stage::kOffer:
      if (!client_payload.empty()) return {{}, Fail("unexpected token after the context was established")};
      return Offer();
    case Stage::kAnswer: {
      auto [answer, err] = context_->Unwrap(client_payload);
      if (err) return {{}, err};
      // The length test comes first because the code below reads a layer byte, three size bytes
      // and then the name. An answer of exactly 4 bytes has an empty name.
      if (answer.size() < 4 || static_cast<unsigned char>(answer[0]) != kGssapiNoSecurityLayer) {
        return {{}, Fail("the client did not choose \"no security layer\"")};
      }
      // The count is given because a literal of zero bytes would convert to an empty string.
      if (answer.compare(1, 3, std::string(3, '\0')) != 0) {
        return {{}, Fail("the client chose no security layer but a largest message size other than 0")};
      }
      const std::string authzid = answer.substr(4);
      // An empty name asks for no other identity; one that is given must equal the authenticated
      // principal.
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
  // Advances only once the offer is wrapped, as the next payload will be unwrapped as its answer.
  stage_ = Stage::kAnswer;
  return {{std::move(wrapped), false}, nullptr};
}

}  // namespace orvo::kesh::testserver
