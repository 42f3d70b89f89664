// libFuzzer entry: feeds arbitrary bytes to both document decoders, which must agree on
// accepting them. What decodes encodes, and the encoding survives a round trip: it decodes
// and encodes to the same bytes again. (Bytes, not trees, are compared, as a NaN equals
// nothing; the first encoding may differ from the input, whose array element names the
// decoder does not read.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kesh/codec.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto [doc, err] = kesh::DecodeOrdered(bytes);
  if (!err) {
    auto [encoded, eerr] = kesh::Encode(doc);
    if (eerr) Fail("a decoded document cannot be encoded");
    auto [again, derr] = kesh::DecodeOrdered(encoded);
    if (derr || kesh::Encode(again).value != encoded) Fail("an encoded document does not round-trip");
  }

  auto [map, merr] = kesh::Decode(bytes);
  if (bool(merr) != bool(err)) Fail("the two decoders disagree on accepting the bytes");
  if (!merr) {
    auto [encoded, eerr] = kesh::EncodeMap(map);
    if (eerr) Fail("a decoded mapping cannot be encoded");
    auto [again, derr] = kesh::Decode(encoded);
    if (derr || kesh::EncodeMap(again).value != encoded) Fail("an encoded mapping does not round-trip");
  }
  return 0;
}
