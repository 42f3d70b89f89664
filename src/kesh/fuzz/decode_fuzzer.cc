// libFuzzer entry: feeds arbitrary bytes to both document decoders, and re-encodes what
// decodes, which must decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kesh/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)orvo::kesh::Decode(bytes);
  auto [doc, err] = orvo::kesh::DecodeOrdered(bytes);
  if (!err) {
    auto [again, eerr] = orvo::kesh::Encode(doc);
    if (eerr || orvo::kesh::DecodeOrdered(again).err) std::abort();
  }
  return 0;
}
