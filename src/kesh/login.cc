// Client side of the login conversations.
#include "kesh/login.h"

#include <openssl/rand.h>

#include <cmath>
#include <map>

#include "crypto/base64.h"
#include "kesh/element_kinds.h"
#include "kesh/gssapi_login.h"
#include "kesh/scram_sha1.h"

namespace orvo::kesh {
namespace {

util::Error Fail(const std::string& text) { return util::NewError("kesh: " + text); }

// Reads a flag whose type may vary: a bool, an integer or a double all work, so done: true, done:
// 1 and done: 1.0 each give true. A missing field or a value of another type counts as false, so a
// reply without "done" is taken as unfinished.
bool BoolOf(const Document& doc, std::string_view name) {
  const util::Value* v = doc.Find(name);
  if (v == nullptr) return false;
  if (const bool* b = v->AsBool()) return *b;
  std::int64_t i = 0;
  if (v->AsInt64(&i)) return i != 0;
  if (const auto* f = v->Get<util::F64>()) return f->v != 0;
  return false;
}

util::Value Payload(std::string bytes) { return util::Value::Of<Binary>(0, std::move(bytes)); }

// The 24 random bytes encode to 32 base64 characters with no padding. Base64 has no comma, so the
// nonce cannot break the comma-separated SCRAM message that carries it. Without random bytes the
// process aborts rather than log in with a predictable nonce.
std::string ClientNonce() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();
  return crypto::Base64Encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
}

util::Error LoginPlain(std::string_view user, std::string_view password, const LoginRunner& run) {
  std::string payload;
  // The empty part before the first NUL is the authorization identity, left to follow from the
  // user. User "ann" with password "pw" gives 7 bytes: NUL, ann, NUL, pw.
  payload.push_back('\0');
  payload.append(user).push_back('\0');
  payload.append(password);
  Document cmd;
  cmd.Append("saslStart", util::Value(1));
  cmd.Append("mechanism", util::Value(std::string(kMechanismPlain)));
  cmd.Append("payload", Payload(std::move(payload)));
  auto [reply, err] = run(cmd);
  if (err) return err;
  if (!BoolOf(reply, "done")) return Fail("PLAIN login did not complete");
  return nullptr;
}

util::Error LoginX509(std::string_view user, const LoginRunner& run) {
  Document cmd;
  cmd.Append("authenticate", util::Value(1));
  cmd.Append("mechanism", util::Value(std::string(kMechanismX509)));
  cmd.Append("user", util::Value(std::string(user)));
  return run(cmd).err;
}

}  // namespace

std::string EffectiveMechanism(std::string_view mechanism, int max_wire_version) {
  // Naming the challenge-response explicitly does not force it: from wire version 3 on it becomes
  // SCRAM-SHA-1 as well. Other names pass through unchecked, and Login rejects those it does not
  // know.
  if (mechanism.empty() || mechanism == kMechanismChallengeResponse) {
    return std::string(max_wire_version >= 3 ? kMechanismScramSha1 : kMechanismChallengeResponse);
  }
  return std::string(mechanism);
}

util::Error LoginChallengeResponse(std::string_view user, std::string_view digest, const LoginRunner& run) {
  auto [nonce_reply, err] = run(Document{{"getnonce", util::Value(1)}});
  if (err) return err;
  const std::string nonce = TextOf(nonce_reply, "nonce");
  if (nonce.empty()) return Fail("the server sent no login nonce");
  // The parts are joined without separators and in this order, as the server hashes the same text:
  // nonce "ab", user "ann" and digest "cd" give "abanncd".
  std::string material = nonce;
  material.append(user).append(digest);
  Document cmd;
  cmd.Append("authenticate", util::Value(1));
  cmd.Append("user", util::Value(std::string(user)));
  cmd.Append("nonce", util::Value(nonce));
  cmd.Append("key", util::Value(Md5Hex(material)));
  return run(cmd).err;
}

util::Error LoginScramSha1(std::string_view user, std::string_view digest, const LoginRunner& run) {
  const std::string client_nonce = ClientNonce();
  // Kept apart from the "n,," header sent in front of it, because the signed auth message starts
  // with the bare form.
  const std::string first_bare = "n=" + ScramEscapeUser(user) + ",r=" + client_nonce;
  Document start;
  start.Append("saslStart", util::Value(1));
  start.Append("mechanism", util::Value(std::string(kMechanismScramSha1)));
  start.Append("payload", Payload("n,," + first_bare));
  auto [first_reply, err] = run(start);
  if (err) return err;
  // Points into first_reply, which must stay unchanged until the last round has copied the id. The
  // value is echoed with whatever type the server gave it.
  const util::Value* conversation = first_reply.Find("conversationId");
  if (conversation == nullptr) return Fail("SCRAM-SHA-1 reply without a conversation id");
  const std::string server_first = TextOf(first_reply, "payload");
  std::map<char, std::string> attrs;
  if (!ScramAttributes(server_first, &attrs)) return Fail("malformed SCRAM-SHA-1 server message");
  // A missing attribute reads as an empty string, so an absent nonce fails the length test below.
  // Map references stay valid when later lookups insert entries.
  const std::string& nonce = attrs['r'];
  // The nonce must start with ours, which ties the reply to this login, and be strictly longer, so
  // that the server has added a part of its own.
  if (nonce.size() <= client_nonce.size() || nonce.compare(0, client_nonce.size(), client_nonce) != 0) {
    return Fail("the server's SCRAM-SHA-1 nonce does not extend ours");
  }
  std::string salt;
  if (!crypto::Base64Decode(attrs['s'], &salt)) return Fail("malformed SCRAM-SHA-1 salt");
  const std::string& iter_text = attrs['i'];
  std::int64_t iterations = 0;
  for (char c : iter_text) {
    // Testing the limit before each multiplication keeps the number within ten times the limit
    // plus 9, however many digits the server sends.
    if (c < '0' || c > '9' || iterations > kMaxScramIterations) return Fail("malformed SCRAM-SHA-1 iteration count");
    iterations = iterations * 10 + (c - '0');
  }
  auto [keys, kerr] = DeriveScramKeys(digest, salt, iterations);
  if (kerr) return kerr;
  // "biws" is the base64 of "n,,", so it must change together with the header of the first
  // message.
  const std::string without_proof = "c=biws,r=" + nonce;
  // Both sides sign this text, so server_first goes in exactly as received, not rebuilt from its
  // parsed attributes.
  const std::string auth_message = first_bare + "," + server_first + "," + without_proof;
  const std::string proof = XorBytes(keys.client_key, HmacSha1(keys.stored_key, auth_message));
  Document cont;
  cont.Append("saslContinue", util::Value(1));
  cont.Append("conversationId", *conversation);
  cont.Append("payload", Payload(without_proof + ",p=" + crypto::Base64Encode(proof)));
  auto [final_reply, ferr] = run(cont);
  if (ferr) return ferr;
  std::map<char, std::string> final_attrs;
  std::string signature;
  // The signature is checked before "done" is looked at, so a server that merely reports success
  // is not believed.
  if (!ScramAttributes(TextOf(final_reply, "payload"), &final_attrs) ||
      !crypto::Base64Decode(final_attrs['v'], &signature) || signature != HmacSha1(keys.server_key, auth_message)) {
    return Fail("the server did not prove that it knows the SCRAM-SHA-1 credentials");
  }
  // A server may want one more empty round before it says done.
  Document* last = &final_reply;
  // Declared outside the loop because last points to it when the next round tests "done".
  Document extra;
  for (int round = 0; !BoolOf(*last, "done"); ++round) {
    // At most two empty rounds are sent; a reply still not done after the second ends the login.
    if (round == 2) return Fail("SCRAM-SHA-1 conversation did not complete");
    Document more;
    more.Append("saslContinue", util::Value(1));
    more.Append("conversationId", *conversation);
    more.Append("payload", Payload(""));
    auto [r, rerr] = run(more);
    if (rerr) return rerr;
    extra = std::move(r);
    last = &extra;
  }
  return nullptr;
}

util::Error Login(const LoginRequest& request, const LoginRunner& run) {
  const std::string mechanism = EffectiveMechanism(request.mechanism, request.max_wire_version);
  if (mechanism == kMechanismScramSha1) {
    return LoginScramSha1(request.user, PasswordDigest(request.user, request.password), run);
  }
  if (mechanism == kMechanismChallengeResponse) {
    return LoginChallengeResponse(request.user, PasswordDigest(request.user, request.password), run);
  }
  if (mechanism == kMechanismPlain) {
    // Checked before any command runs, so a declined login sends nothing.
    if (!request.clear_text_allowed) {
      return Fail("PLAIN login declined: it would send the password in clear over an unencrypted connection");
    }
    return LoginPlain(request.user, request.password, run);
  }
  if (mechanism == kMechanismX509) return LoginX509(request.user, run);
  if (mechanism == kMechanismGssapi) {
    return LoginGssapi(request.user, request.service, request.service_host, request.kerberos, request.deadline, run);
  }
  return Fail("unknown login mechanism \"" + mechanism + "\"");
}

}  // namespace orvo::kesh
