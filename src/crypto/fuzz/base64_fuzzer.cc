// libFuzzer entry: Base64. Any bytes encode to text that decodes back to them; text that
// decodes is the encoding of what it gave, but for the unused low bits of its last digit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string encoded = crypto::Base64Encode(input);
  std::string decoded = "not emptied";
  if (encoded.size() % 4 != 0 || !crypto::Base64Decode(encoded, &decoded) || decoded != input) {
    std::fprintf(stderr, "encoding does not decode back\n");
    std::abort();
  }

  if (!crypto::Base64Decode(input, &decoded)) {
    if (!decoded.empty()) std::abort();
    return 0;
  }
  const std::string again = crypto::Base64Encode(decoded);
  // The fill marks where the bits end; only the digit before it may differ.
  const std::size_t digits = input.find('=') == std::string_view::npos ? input.size() : input.find('=');
  const std::size_t same = digits == input.size() ? digits : digits - 1;
  if (again.size() != input.size() || again.compare(0, same, input, 0, same) != 0 ||
      again.compare(digits, std::string::npos, input, digits) != 0) {
    std::fprintf(stderr, "decoded text is not the encoding of what it gave: %s\n", again.c_str());
    std::abort();
  }
  return 0;
}
