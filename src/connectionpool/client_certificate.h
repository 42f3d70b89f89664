// The certificates a pool dials with: the set of trusted CA certificates, client
// certificates with the subject they are known by, and the X.509 login certificates by
// identity (all five fields of the identity, by value). DialCertificates is what one
// checkout hands to its dial: a snapshot the pool's owner thread never changes afterwards,
// so a dial never sees a change half made. Every type here is immutable once made and may
// be shared between threads; the functions are thread-safe.
#pragma once

#include <openssl/types.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "config/authconfig/auth_config.h"
#include "crypto/certificate.h"
#include "util/dvt_context.h"

namespace orvo::connectionpool {

/// A client certificate to present: `subject` is the caller's name for a default client
/// certificate, the identity's user for an X.509 login certificate.
struct Certificate {
  std::string subject;
  std::shared_ptr<const crypto::TlsCertificate> cert;
};

/// Trusted CA certificates, each present (never null).
using CaSet = std::vector<std::shared_ptr<X509>>;

/// An identity by value, as the key of the X.509 login certificates.
using AuthInfoKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;
AuthInfoKey KeyOf(const config::authconfig::AuthInfo& identity);
using X509AuthCerts = std::map<AuthInfoKey, std::shared_ptr<const Certificate>>;

struct DialCertificates {
  CaSet caSet;
  std::shared_ptr<const Certificate> clientCert;       // the default; may be null
  std::shared_ptr<const X509AuthCerts> x509AuthCerts;  // may be null: none
};

/// The subject, or "<nil>" without a certificate.
std::string CertificateText(const Certificate* cert);

/// Logs at debug the certificate's subject and issuer, or "Loading nil certificate.".
void logCertificate(const X509* cert, const util::DvtContext* ctx);

/// The client certificate to present for the identity: its X.509 login certificate when
/// there is one, else the default (possibly none); the default without logging for the
/// null identity (no login).
std::shared_ptr<const Certificate> getPreferredClientCert(const config::authconfig::AuthInfo* identity,
                                                          const DialCertificates& certs, const util::DvtContext* ctx);

}  // namespace orvo::connectionpool
