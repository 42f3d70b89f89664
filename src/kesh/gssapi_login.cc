// Client side of the SASL GSSAPI conversation.
#include "kesh/gssapi_login.h"

#include <string>

#include "kesh/element_kinds.h"
#include "kesh/gss_context.h"

namespace orvo::kesh {
namespace {

util::Error Fail(const std::string& text) { return util::NewError("kesh: GSSAPI login: " + text); }

// A step of the conversation as the server answered it.
struct ServerStep {
  std::string payload;
  bool done = false;
};

ServerStep StepOf(const Document& reply) {
  ServerStep step;
  if (const util::Value* v = reply.Find("payload")) {
    if (const Binary* b = v->As<Binary>()) step.payload = b->data();
  }
  if (const util::Value* v = reply.Find("done")) {
    if (const bool* b = v->AsBool()) step.done = *b;
  }
  return step;
}

Document SaslCommand(const util::Value* conversation, std::string payload) {
  Document cmd;
  if (conversation == nullptr) {
    cmd.Append("saslStart", util::Value(1));
    cmd.Append("mechanism", util::Value(std::string(kMechanismGssapi)));
  } else {
    cmd.Append("saslContinue", util::Value(1));
    cmd.Append("conversationId", *conversation);
  }
  cmd.Append("payload", util::Value::Of<Binary>(0, std::move(payload)));
  return cmd;
}

// The server's offer: a byte of the security layers it supports, then the largest message it
// takes (three bytes, big-endian), which must be zero when it supports no actual layer.
util::Error CheckOffer(std::string_view offer) {
  if (offer.size() != 4) return Fail("malformed security-layer offer");
  const auto layers = static_cast<unsigned char>(offer[0]);
  if (!(layers & kGssapiNoSecurityLayer)) return Fail("the server insists on a security layer");
  const bool no_real_layer = !(layers & (kGssapiIntegrityLayer | kGssapiConfidentialityLayer));
  if (no_real_layer && offer.substr(1) != std::string_view("\0\0\0", 3)) {
    return Fail("the server offers no security layer but a largest message size other than 0");
  }
  return nullptr;
}

}  // namespace

util::Error LoginGssapi(std::string_view user, std::string_view service, std::string_view service_host,
                        std::shared_ptr<const KerberosCredentials> credentials, Deadline deadline,
                        const LoginRunner& run) {
  if (service_host.empty()) return Fail("no service host");
  if (service.empty()) service = kDefaultGssapiServiceName;
  if (credentials == nullptr) {
    auto [taken, err] = KerberosCredentials::Obtain(user, nullptr);
    if (err) return err;
    credentials = std::move(taken);
  }
  // The context is aimed at the principal the ticket is for, so it finds the ticket in its
  // cache, whatever the host-based name stood for.
  auto [ticket, ticket_err] = credentials->GetServiceTicket(service, service_host, deadline);
  if (ticket_err) return ticket_err;
  auto [ctx, cerr] = GssContext::Initiator(ticket.cache->name(), ticket.service);
  if (cerr) return cerr;

  // Context tokens until the context is established on our side; the reply to the last
  // message sent after that holds the server's security-layer offer.
  auto [token, terr] = ctx->Step("");
  if (terr) return terr;
  auto [reply, err] = run(SaslCommand(nullptr, std::move(token)));
  if (err) return err;
  const util::Value* found = reply.Find("conversationId");
  if (found == nullptr) return Fail("reply without a conversation id");
  const util::Value conversation = *found;
  ServerStep step = StepOf(reply);
  while (!ctx->established()) {
    if (step.done) return Fail("the server ended the conversation before the context was established");
    auto [next, serr] = ctx->Step(step.payload);
    if (serr) return serr;
    auto [r, rerr] = run(SaslCommand(&conversation, std::move(next)));
    if (rerr) return rerr;
    step = StepOf(r);
  }
  if (step.done) return Fail("the server sent no security-layer offer");
  // The final messages are wrapped, and the server must have proved who it is.
  if (!ctx->integrity()) return Fail("the security context offers no integrity protection");
  if (!ctx->mutual()) return Fail("the service did not authenticate itself");

  auto [offer, uerr] = ctx->Unwrap(step.payload);
  if (uerr) return uerr;
  if (util::Error err = CheckOffer(offer)) return err;
  // No security layer, so no largest message of ours either, and the user as authorisation
  // identity.
  std::string choice{static_cast<char>(kGssapiNoSecurityLayer), '\0', '\0', '\0'};
  choice.append(user);
  auto [wrapped, werr] = ctx->Wrap(choice);
  if (werr) return werr;
  auto [last, lerr] = run(SaslCommand(&conversation, std::move(wrapped)));
  if (lerr) return lerr;
  if (!StepOf(last).done) return Fail("the conversation did not complete");
  return nullptr;
}

}  // namespace orvo::kesh
