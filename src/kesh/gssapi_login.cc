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

}  // namespace

util::Error LoginGssapi(std::string_view user, std::string_view service, std::string_view service_host,
                        const LoginRunner& run) {
  if (service_host.empty()) return Fail("no service host");
  auto [ctx, cerr] = GssContext::Initiator(user, service.empty() ? kDefaultGssapiServiceName : service, service_host);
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

  // The offer: the layers the server supports and its largest message, four bytes, wrapped.
  auto [offer, uerr] = ctx->Unwrap(step.payload);
  if (uerr) return uerr;
  if (offer.size() != 4) return Fail("malformed security-layer offer");
  if (!(static_cast<unsigned char>(offer[0]) & kGssapiNoSecurityLayer)) {
    return Fail("the server insists on a security layer");
  }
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
