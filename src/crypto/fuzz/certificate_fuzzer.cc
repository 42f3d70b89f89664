// libFuzzer entry: the certificate loader on arbitrary PEM text, without a password and with
// one. No crash or leak; a load that succeeds gives a chain whose leaf holds the key; no
// message shows the password.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/certificate.h"
#include "pelkin/logger.h"
#include "util/drovant_logger.h"
#include "util/fuzz/scratch_file.h"

namespace {

const orvo::fuzz::ScratchFile& File() {
  static const orvo::fuzz::ScratchFile file("key.pem");
  return file;
}

void Check(const std::string& password) {
  auto [cert, err] = orvo::crypto::ReadCertificateFromDisk(File().path(), password, nullptr);
  if (err) {
    if (password.size() >= 4 && err.Text().find(password) != std::string::npos) {
      std::fprintf(stderr, "message shows the password: %s\n", err.Text().c_str());
      std::abort();
    }
    return;
  }
  if (cert.chain.empty() || !cert.chain.front() || !cert.privateKey ||
      X509_check_private_key(cert.chain.front().get(), cert.privateKey.get()) != 1) {
    std::fprintf(stderr, "a load succeeded without a leaf that holds the key\n");
    std::abort();
  }
}

}  // namespace

// Log records are dropped: they only slow the run, and messages are checked as returned.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvo::util::SetDrovantLogger(std::make_shared<orvo::pelkin::Logger>(), {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The text after the last line feed, when it is short, is also tried as the password.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  File().Write(text);
  Check("");
  const std::size_t newline = text.rfind('\n');
  if (newline != std::string_view::npos && size - newline - 1 <= 64) {
    Check(std::string(text.substr(newline + 1)));
  }
  return 0;
}
