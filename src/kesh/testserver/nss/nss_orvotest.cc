// libnss_orvotest.so.2 (tests only): a name source of the C library's resolver that knows
// names no file and no DNS server knows, as myhostname, sss or ldap would on a real host.
// "standin.orvotest" is 127.0.0.1; a name that begins with "stuck" and ends in ".orvotest"
// never gets an answer (the look-up waits for ever); every other name is not found here.
// Loaded by name from an nsswitch.conf line ("hosts: files orvotest"); see private_names.h.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <nss.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kDomain = ".orvotest";

enum class Known { kAddress, kStuck, kNot };

Known Look(const char* name) {
  const std::string_view n(name);
  if (n.size() <= kDomain.size() || n.substr(n.size() - kDomain.size()) != kDomain) return Known::kNot;
  if (n == "standin.orvotest") return Known::kAddress;
  if (n.starts_with("stuck")) return Known::kStuck;
  return Known::kNot;
}

nss_status NotFound(int* errnop, int* herrnop) {
  *errnop = ENOENT;
  *herrnop = HOST_NOT_FOUND;
  return NSS_STATUS_NOTFOUND;
}

nss_status TooSmall(int* errnop, int* herrnop) {
  *errnop = ERANGE;
  *herrnop = NETDB_INTERNAL;
  return NSS_STATUS_TRYAGAIN;
}

[[noreturn]] void WaitForEver() {
  for (;;) sleep(3600);
}

/// Takes `size` bytes aligned for any object from the caller's buffer; null when it is full.
void* Take(char** buffer, std::size_t* left, std::size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(*buffer);
  const std::size_t pad = (alignof(std::max_align_t) - at % alignof(std::max_align_t)) % alignof(std::max_align_t);
  if (*left < pad + size) return nullptr;
  void* p = *buffer + pad;
  *buffer += pad + size;
  *left -= pad + size;
  return p;
}

}  // namespace

extern "C" {

nss_status _nss_orvotest_gethostbyname4_r(const char* name, gaih_addrtuple** pat, char* buffer, size_t buflen,
                                          int* errnop, int* herrnop, int32_t* ttlp) {
  const Known known = Look(name);
  if (known == Known::kStuck) WaitForEver();
  if (known == Known::kNot) return NotFound(errnop, herrnop);
  auto* tuple = static_cast<gaih_addrtuple*>(Take(&buffer, &buflen, sizeof(gaih_addrtuple)));
  const std::size_t len = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(Take(&buffer, &buflen, len));
  if (tuple == nullptr || copy == nullptr) return TooSmall(errnop, herrnop);
  std::memcpy(copy, name, len);
  *tuple = gaih_addrtuple{};
  tuple->name = copy;
  tuple->family = AF_INET;
  tuple->addr[0] = htonl(INADDR_LOOPBACK);
  *pat = tuple;
  if (ttlp != nullptr) *ttlp = 0;
  return NSS_STATUS_SUCCESS;
}

nss_status _nss_orvotest_gethostbyname3_r(const char* name, int af, hostent* result, char* buffer, size_t buflen,
                                          int* errnop, int* herrnop, int32_t* ttlp, char** canonp) {
  const Known known = Look(name);
  if (known == Known::kStuck) WaitForEver();
  if (known == Known::kNot || af != AF_INET) return NotFound(errnop, herrnop);
  const std::size_t len = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(Take(&buffer, &buflen, len));
  auto* addr = static_cast<in_addr*>(Take(&buffer, &buflen, sizeof(in_addr)));
  auto* list = static_cast<char**>(Take(&buffer, &buflen, 3 * sizeof(char*)));
  if (copy == nullptr || addr == nullptr || list == nullptr) return TooSmall(errnop, herrnop);
  std::memcpy(copy, name, len);
  addr->s_addr = htonl(INADDR_LOOPBACK);
  list[0] = reinterpret_cast<char*>(addr);
  list[1] = nullptr;  // the end of the addresses
  list[2] = nullptr;  // no aliases
  result->h_name = copy;
  result->h_aliases = &list[2];
  result->h_addrtype = AF_INET;
  result->h_length = sizeof(in_addr);
  result->h_addr_list = &list[0];
  if (ttlp != nullptr) *ttlp = 0;
  if (canonp != nullptr) *canonp = copy;
  return NSS_STATUS_SUCCESS;
}

nss_status _nss_orvotest_gethostbyname2_r(const char* name, int af, hostent* result, char* buffer, size_t buflen,
                                          int* errnop, int* herrnop) {
  return _nss_orvotest_gethostbyname3_r(name, af, result, buffer, buflen, errnop, herrnop, nullptr, nullptr);
}

nss_status _nss_orvotest_gethostbyname_r(const char* name, hostent* result, char* buffer, size_t buflen, int* errnop,
                                         int* herrnop) {
  return _nss_orvotest_gethostbyname3_r(name, AF_INET, result, buffer, buflen, errnop, herrnop, nullptr, nullptr);
}

}  // extern "C"
