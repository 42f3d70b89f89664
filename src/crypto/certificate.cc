#include "crypto/certificate.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <string_view>

#include "crypto/openssl_ptr.h"
#include "util/bounded_read.h"

namespace orvo::crypto {
namespace {

// A PEM file holds a key and a certificate chain: a few KiB, far below this.
constexpr std::size_t kMaxPemFileBytes = std::size_t{16} << 20;

// One PEM block: its type, its header lines and its (possibly encrypted) contents.
struct PemBlock {
  std::string name;
  std::string header;
  std::string data;

  ~PemBlock() { OPENSSL_cleanse(data.data(), data.size()); }
};

// The text of OpenSSL's error queue, emptied; `fallback` when the queue holds nothing.
util::Error OpenSslError(std::string_view fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return util::NewError(text.empty() ? std::string(fallback) : text);
}

// Every PEM block of the text, in order; text outside the blocks is skipped, and so is a
// block that does not parse (bad base64, no end line): the search goes on after its begin
// line, so junk before the certificate or the key hides neither.
std::vector<PemBlock> PemBlocks(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "\n-----END ";
  auto next_begin = [&](std::size_t from) {  // the next line that opens a block
    std::size_t at = text.find(kBegin, from);
    while (at != text.npos && at > 0 && text[at - 1] != '\n') at = text.find(kBegin, at + 1);
    return at;
  };
  std::vector<PemBlock> blocks;
  std::size_t end = 0;  // the first end line at or after `at`, kept while blocks share it
  for (std::size_t at = next_begin(0); at != text.npos;) {
    if (end <= at) end = text.find(kEnd, at);
    if (end == text.npos) break;  // no block from here on has an end line
    // The parser stops at the end line; a block that meets another block's first line
    // before it cannot parse, so each byte is handed over once.
    const std::size_t following = next_begin(at + 1);
    if (following < end) {
      at = following;
      continue;
    }
    const std::size_t end_line = text.find('\n', end + 1);
    const std::string_view rest = text.substr(at, end_line == text.npos ? text.npos : end_line + 1 - at);
    BioPtr bio(BIO_new_mem_buf(rest.data(), static_cast<int>(rest.size())));
    if (!bio) break;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      at = following;
      continue;
    }
    PemBlock& b = blocks.emplace_back();
    b.name = name;
    b.header = header;
    b.data.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<std::size_t>(len));
    at = next_begin(at + rest.size() - static_cast<std::size_t>(BIO_pending(bio.get())));
  }
  ERR_clear_error();  // skipped blocks and the end of input leave errors behind
  return blocks;
}

bool IsKeyBlock(const PemBlock& b) {
  constexpr std::string_view kSuffix = " PRIVATE KEY";
  return b.name == "PRIVATE KEY" || (b.name.size() >= kSuffix.size() && b.name.ends_with(kSuffix));
}

// Supplies the password given as userdata.
int GivePassword(char* buf, int size, int /*rwflag*/, void* userdata) {
  const auto* pwd = static_cast<const std::string*>(userdata);
  if (pwd->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, pwd->data(), pwd->size());
  return static_cast<int>(pwd->size());
}

// Refuses every request: a key that still needs a password does not load.
int RefusePassword(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return -1; }

// The PEM text of a block with no headers.
std::string EncodePem(const PemBlock& b) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), b.name.c_str(), "", reinterpret_cast<const unsigned char*>(b.data.data()),
                            static_cast<long>(b.data.size())) <= 0) {
    return "";
  }
  char* mem = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &mem);
  std::string out(mem, static_cast<std::size_t>(len));
  OPENSSL_cleanse(mem, static_cast<std::size_t>(len));
  return out;
}

// Decrypts a legacy-encrypted key block and gives it back as PEM text without headers.
util::Result<std::string> DecryptKeyBlock(PemBlock& block, const std::string& pwd) {
  EVP_CIPHER_INFO cipher;
  std::string header = block.header;
  if (PEM_get_EVP_CIPHER_INFO(header.data(), &cipher) != 1) {
    return {"", OpenSslError("bad PEM encryption header")};
  }
  if (cipher.cipher == nullptr) return {"", util::NewError("x509: no DEK-Info header in block")};
  long len = static_cast<long>(block.data.size());
  auto* bytes = reinterpret_cast<unsigned char*>(block.data.data());
  if (PEM_do_header(&cipher, bytes, &len, &GivePassword, const_cast<std::string*>(&pwd)) != 1) {
    return {"", OpenSslError("x509: decryption password incorrect")};
  }
  PemBlock plain{block.name, "", block.data.substr(0, static_cast<std::size_t>(len))};
  return {EncodePem(plain), nullptr};
}

// The X.509 key pair: every CERTIFICATE block of certPem forms the chain, the first key block
// of keyPem is the key, and the key must belong to the leaf.
util::Result<TlsCertificate> X509KeyPair(std::string_view certPem, std::string_view keyPem) {
  TlsCertificate out;
  for (const PemBlock& b : PemBlocks(certPem)) {
    if (b.name != "CERTIFICATE") continue;
    const auto* p = reinterpret_cast<const unsigned char*>(b.data.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(b.data.size()));
    if (cert == nullptr) return {{}, OpenSslError("x509: malformed certificate")};
    out.chain.emplace_back(X509Ptr(cert));
  }
  if (out.chain.empty()) return {{}, util::NewError("tls: failed to find any PEM data in certificate input")};

  std::vector<PemBlock> keyBlocks = PemBlocks(keyPem);
  const PemBlock* key = nullptr;
  for (const PemBlock& b : keyBlocks) {
    if (IsKeyBlock(b)) {
      key = &b;
      break;
    }
  }
  if (key == nullptr) return {{}, util::NewError("tls: failed to find any PEM data in key input")};
  std::string keyText = EncodePem(*key);
  BioPtr bio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
  EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &RefusePassword, nullptr) : nullptr;
  OPENSSL_cleanse(keyText.data(), keyText.size());
  if (pkey == nullptr) return {{}, OpenSslError("tls: failed to parse private key")};
  out.privateKey = EvpPkeyPtr(pkey);
  if (X509_check_private_key(out.chain.front().get(), pkey) != 1) {
    return {{}, OpenSslError("tls: private key does not match public key")};
  }
  ERR_clear_error();
  return {std::move(out), nullptr};
}

}  // namespace

util::Result<TlsCertificate> ReadCertificateFromDisk(const std::string& pemKeyPath, const std::string& pemKeyPwd,
                                                     const util::DvtContext* ctx) {
  auto [file, readErr] = util::ReadBoundedFile(pemKeyPath, kMaxPemFileBytes, util::FinalLink::kFollow, ctx);
  if (readErr) {
    return {{}, util::Errorf(ctx, readErr, "Error reading in PEM file located at %v", pemKeyPath)};
  }
  std::string keyMaterial;
  if (pemKeyPwd.empty()) {
    keyMaterial = file;
  } else {
    std::vector<PemBlock> blocks = PemBlocks(file);
    PemBlock* key = nullptr;
    for (PemBlock& b : blocks) {
      if (IsKeyBlock(b)) {
        key = &b;
        break;
      }
    }
    if (key == nullptr) {
      OPENSSL_cleanse(file.data(), file.size());
      return {{}, util::Errorf(ctx, nullptr, "Private key not found in SSL certificate file")};
    }
    auto [plain, decryptErr] = DecryptKeyBlock(*key, pemKeyPwd);
    if (decryptErr) {
      OPENSSL_cleanse(file.data(), file.size());
      return {{}, util::Errorf(ctx, decryptErr, "Private key in SSL certificate could not be decrypted")};
    }
    keyMaterial = std::move(plain);
  }
  auto pair = X509KeyPair(file, keyMaterial);
  OPENSSL_cleanse(keyMaterial.data(), keyMaterial.size());
  OPENSSL_cleanse(file.data(), file.size());
  if (pair.err) {
    return {{}, util::Errorf(ctx, pair.err, "Error parsing cert from PEM file located at %v", pemKeyPath)};
  }
  return pair;
}

}  // namespace orvo::crypto
