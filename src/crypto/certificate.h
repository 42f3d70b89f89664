// TlsCertificate and ReadCertificateFromDisk: a client certificate chain (leaf first) with
// its private key, loaded from one PEM file. A key encrypted in the legacy PEM way
// ("Proc-Type"/"DEK-Info" headers) is decrypted with a given password; OpenSSL is always
// handed a password callback, so loading never prompts on a terminal. Messages name only the
// file's path. A loaded certificate is immutable and may be shared between threads.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::crypto {

struct TlsCertificate {
  std::vector<std::shared_ptr<X509>> chain;  // the leaf first
  std::shared_ptr<EVP_PKEY> privateKey;      // belongs to the leaf
};

/// Loads the chain and key of pemKeyPath. Without a password (empty) the file's first key
/// block is used as it is; with one, that block must be legacy-encrypted and is decrypted.
[[nodiscard]] util::Result<TlsCertificate> ReadCertificateFromDisk(const std::string& pemKeyPath,
                                                                   const std::string& pemKeyPwd,
                                                                   const util::DvtContext* ctx);

}  // namespace orvo::crypto
