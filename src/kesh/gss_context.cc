// GSS-API security contexts over MIT Kerberos.
#include "kesh/gss_context.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

namespace orvo::kesh {
namespace {

// What the library says about a status: the routine's text, then the mechanism's.
std::string StatusText(OM_uint32 major, OM_uint32 minor) {
  std::string text;
  // One status code can have several messages. The library keeps its place in `more`, which must
  // start at 0 for each code and is 0 again after the last message.
  auto append = [&text](OM_uint32 code, int type) {
    OM_uint32 more = 0;
    do {
      OM_uint32 ignored = 0;
      gss_buffer_desc buf = GSS_C_EMPTY_BUFFER;
      // If the library cannot explain a code, the text gathered so far is kept and that code adds
      // nothing further.
      if (GSS_ERROR(gss_display_status(&ignored, code, type, GSS_C_NO_OID, &more, &buf))) return;
      if (!text.empty()) text += ": ";
      text.append(static_cast<const char*>(buf.value), buf.length);
      gss_release_buffer(&ignored, &buf);
    } while (more != 0);
  };
  append(major, GSS_C_GSS_CODE);
  if (minor != 0) append(minor, GSS_C_MECH_CODE);
  return text;
}

// Both codes must come from the same failed call, since the minor code only has meaning beside its
// major one.
util::Error Fail(std::string_view step, OM_uint32 major, OM_uint32 minor) {
  return util::NewError("kesh: GSSAPI " + std::string(step) + ": " + StatusText(major, minor));
}

// Lends the caller's bytes without copying them, so they must outlive the library call and the
// buffer must never be passed to gss_release_buffer. The const_cast is there because the
// descriptor has no const form; it is used for input buffers only.
gss_buffer_desc BufferOf(std::string_view bytes) {
  return gss_buffer_desc{bytes.size(), const_cast<char*>(bytes.data())};
}

// Takes a buffer the library allocated and releases it.
std::string Take(gss_buffer_desc* buf) {
  if (buf->length == 0) return "";
  // Copied by length, as tokens may contain zero bytes, and before the release below frees the
  // memory.
  std::string out(static_cast<const char*>(buf->value), buf->length);
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, buf);
  return out;
}

// The name stays the caller's to release, whether or not this succeeds.
util::Result<std::string> DisplayName(gss_name_t name) {
  OM_uint32 minor = 0;
  gss_buffer_desc buf = GSS_C_EMPTY_BUFFER;
  const OM_uint32 major = gss_display_name(&minor, name, &buf, nullptr);
  if (GSS_ERROR(major)) return {"", Fail("display name", major, minor)};
  return {Take(&buf), nullptr};
}

// `type` tells the library how to read the text. On success the caller owns the name and must
// release it.
util::Result<gss_name_t> ImportName(std::string_view text, gss_OID type) {
  OM_uint32 minor = 0;
  gss_buffer_desc buf = BufferOf(text);
  gss_name_t name = GSS_C_NO_NAME;
  const OM_uint32 major = gss_import_name(&minor, &buf, type, &name);
  if (GSS_ERROR(major)) return {GSS_C_NO_NAME, Fail("name \"" + std::string(text) + "\"", major, minor)};
  return {name, nullptr};
}

// A set of one that points at the library's own mechanism constant, so it must not be released.
gss_OID_set_desc Krb5Only() { return gss_OID_set_desc{1, const_cast<gss_OID>(gss_mech_krb5)}; }

}  // namespace

util::Error AcquireKrb5Credentials(const char* key, const std::string& place, gss_cred_usage_t usage,
                                   std::string_view label, gss_cred_id_t* cred) {
  // The descriptors only point at `key` and `place`, which is enough because they are used just
  // for the call below.
  gss_key_value_element_desc element{key, place.c_str()};
  gss_key_value_set_desc store{1, &element};
  gss_OID_set_desc mechs = Krb5Only();
  OM_uint32 minor = 0;
  // No name is asked for, so the store itself decides which principal is used. The mechanism set
  // keeps the request to Kerberos.
  const OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, usage, &store, cred,
                                                nullptr, nullptr);
  if (GSS_ERROR(major)) return Fail(std::string(label) + " " + place, major, minor);
  return nullptr;
}

// Owns the library handles of one context. Each starts as its "none" value and the destructor
// releases only those that were set, so a partly built object can be dropped at any point of a
// failed set-up.
struct GssContext::Handles {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_name_t target = GSS_C_NO_NAME;
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  OM_uint32 flags = 0;  // what the context provides, as the last step said

  ~Handles() {
    OM_uint32 minor = 0;
    if (ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  }
};

GssContext::GssContext(std::unique_ptr<Handles> handles) : h_(std::move(handles)) {}

// Defined here and not in the header because the unique_ptr needs the complete Handles type to
// destroy it.
GssContext::~GssContext() = default;

util::Result<std::unique_ptr<GssContext>> GssContext::Initiator(const std::string& cache,
                                                                std::string_view service_principal) {
  auto h = std::make_unique<Handles>();
  auto [target_name, terr] = ImportName(service_principal, const_cast<gss_OID>(GSS_KRB5_NT_PRINCIPAL_NAME));
  if (terr) return {nullptr, terr};
  // Handed to h at once, so that the name is released if taking the credentials fails.
  h->target = target_name;
  if (util::Error err = AcquireKrb5Credentials("ccache", cache, GSS_C_INITIATE, "credentials of the ticket cache",
                                               &h->cred)) {
    return {nullptr, err};
  }
  // The constructor is private, which rules out std::make_unique.
  return {std::unique_ptr<GssContext>(new GssContext(std::move(h))), nullptr};
}

util::Result<std::unique_ptr<GssContext>> GssContext::Adopt(gss_ctx_id_t established) {
  auto h = std::make_unique<Handles>();
  // Ownership is taken before anything is checked, so every return below deletes the context on
  // failure. Credentials and target stay unset, as no step will need them.
  h->ctx = established;
  std::unique_ptr<GssContext> context(new GssContext(std::move(h)));
  OM_uint32 minor = 0;
  int open = 0;
  // Fetches the flags that integrity() and mutual() read later, and whether the context is fully
  // open; a half-finished one is refused.
  const OM_uint32 major = gss_inquire_context(&minor, context->h_->ctx, nullptr, nullptr, nullptr, nullptr,
                                              &context->h_->flags, nullptr, &open);
  if (GSS_ERROR(major)) return {nullptr, Fail("context flags", major, minor)};
  if (!open) return {nullptr, util::NewError("kesh: GSSAPI context not established")};
  // From here on Step refuses to run, and Wrap and Unwrap are allowed.
  context->established_ = true;
  if (util::Error err = context->NoteNames()) return {nullptr, err};
  return {std::move(context), nullptr};
}

util::Result<std::string> GssContext::Step(std::string_view peer_token) {
  if (established_) return {"", util::NewError("kesh: GSSAPI context already established")};
  OM_uint32 minor = 0;
  gss_buffer_desc in = BufferOf(peer_token);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // Integrity always (the final messages are wrapped), and the service's proof of who it is.
  const OM_uint32 major = gss_init_sec_context(
      &minor, h_->cred, &h_->ctx, h_->target, const_cast<gss_OID>(gss_mech_krb5),
      GSS_C_MUTUAL_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_INTEG_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
      peer_token.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, &h_->flags, nullptr);
  // Taken before the status is checked, so that a token produced along with an error is released
  // as well; it is then dropped.
  std::string token = Take(&out);
  if (GSS_ERROR(major)) return {"", Fail("context with the service", major, minor)};
  // Without the continue bit this side is finished, but the token may still hold bytes the
  // acceptor needs. The caller has to send it even though established() is now true.
  if (!(major & GSS_S_CONTINUE_NEEDED)) {
    established_ = true;
    if (util::Error err = NoteNames()) return {"", err};
  }
  return {std::move(token), nullptr};
}

// The flags are rewritten by each step, so they count only once the context is established; before
// that the answer is false.
bool GssContext::integrity() const { return established_ && (h_->flags & GSS_C_INTEG_FLAG) != 0; }

bool GssContext::mutual() const { return established_ && (h_->flags & GSS_C_MUTUAL_FLAG) != 0; }

// Reads both principal names from the finished context and keeps them as text. The members are set
// only when both could be displayed, so a failure leaves neither changed.
util::Error GssContext::NoteNames() {
  OM_uint32 minor = 0;
  gss_name_t source = GSS_C_NO_NAME;
  gss_name_t target = GSS_C_NO_NAME;
  const OM_uint32 major = gss_inquire_context(&minor, h_->ctx, &source, &target, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
  if (GSS_ERROR(major)) return Fail("context names", major, minor);
  auto [initiator, ierr] = DisplayName(source);
  auto [acceptor, aerr] = DisplayName(target);
  // Both names are released before either error is looked at, so no return path leaks one.
  gss_release_name(&minor, &source);
  gss_release_name(&minor, &target);
  if (ierr) return ierr;
  if (aerr) return aerr;
  initiator_name_ = std::move(initiator);
  acceptor_name_ = std::move(acceptor);
  return nullptr;
}

// The const covers only this object: the library's context behind the handle moves on with each
// message, so the order of calls matters.
util::Result<std::string> GssContext::Wrap(std::string_view message) const {
  if (!established_) return {"", util::NewError("kesh: GSSAPI context not established")};
  OM_uint32 minor = 0;
  gss_buffer_desc in = BufferOf(message);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // The 0 asks for integrity without encryption, so the message stays readable inside the token.
  const OM_uint32 major = gss_wrap(&minor, h_->ctx, 0, GSS_C_QOP_DEFAULT, &in, nullptr, &out);
  std::string token = Take(&out);
  if (GSS_ERROR(major)) return {"", Fail("wrap", major, minor)};
  return {std::move(token), nullptr};
}

util::Result<std::string> GssContext::Unwrap(std::string_view token) const {
  if (!established_) return {"", util::NewError("kesh: GSSAPI context not established")};
  OM_uint32 minor = 0;
  gss_buffer_desc in = BufferOf(token);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // The two null arguments decline the encryption state and the quality of protection, so the
  // caller is not told whether the peer encrypted the message.
  const OM_uint32 major = gss_unwrap(&minor, h_->ctx, &in, &out, nullptr, nullptr);
  std::string message = Take(&out);
  if (GSS_ERROR(major)) return {"", Fail("unwrap", major, minor)};
  return {std::move(message), nullptr};
}

}  // namespace orvo::kesh
