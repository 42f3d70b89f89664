/*
 * Chooses the client certificate for a login from the snapshot a dial was given, and words
 * certificates for the log. The lookup goes by the values of the identity's fields, so two
 * separate AuthInfo objects with equal fields find the same certificate.
 */
#include "connectionpool/client_certificate.h"

#include <openssl/x509.h>

#include "kesh/tls_stream.h"
#include "util/base/format.h"

namespace orvo::connectionpool {

using config::authconfig::AuthInfo;
using config::authconfig::AuthInfoString;

// All five fields are strings, so a changed order here would still compile; maps must be filled
// and searched with the same order. The password is part of the key: an identity with another
// password misses and gets the default.
AuthInfoKey KeyOf(const AuthInfo& identity) {
  return {identity.User, identity.Pwd, identity.DbName, identity.AuthMechanism, identity.KerberosKeytabPath};
}

std::string CertificateText(const Certificate* cert) { return cert != nullptr ? cert->subject : "<nil>"; }

void logCertificate(const X509* cert, const util::DvtContext* ctx) {
  if (cert == nullptr) {
    util::Debugf(ctx, "Loading nil certificate.");
    return;
  }
  util::Debugf(ctx, "Loading certificate with DN: %v, issued by %v", kesh::NameText(X509_get_subject_name(cert)),
               kesh::NameText(X509_get_issuer_name(cert)));
}

std::shared_ptr<const Certificate> getPreferredClientCert(const AuthInfo* identity, const DialCertificates& certs,
                                                          const util::DvtContext* ctx) {
  if (identity == nullptr) return certs.clientCert;
  const std::string idText = AuthInfoString(identity);
  util::Debugf(ctx, "Finding preferred client cert for %v", idText);
  // The map pointer may be null, so it is tested before the search.
  if (certs.x509AuthCerts) {
    if (const auto it = certs.x509AuthCerts->find(KeyOf(*identity)); it != certs.x509AuthCerts->end()) {
      util::Debugf(ctx, "Found a preferred client cert (subject = %v) for %v", CertificateText(it->second.get()),
                   idText);
      return it->second;
    }
  }
  if (certs.clientCert) {
    util::Debugf(ctx, "Did not find a preferred client cert for %v. Defaulting to %v", idText,
                 certs.clientCert->subject);
  } else {
    util::Debugf(ctx, "Did not find a preferred client cert for %v and there is no default client cert", idText);
  }
  return certs.clientCert;
}

}  // namespace orvo::connectionpool
