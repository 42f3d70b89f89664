/*
 * Inflates the gzip bytes linked in as kClusterconfigSchemaGz into schema text, through a fixed
 * chunk into a growing string, with no state kept between calls.
 */
#include "validator/schema/embedded_schema.h"

#include <zlib.h>

#include <cstddef>

namespace orvo::validator::schema {

extern const unsigned char kClusterconfigSchemaGz[];
extern const std::size_t kClusterconfigSchemaGzSize;

util::Result<std::string> clusterconfigSchemaStr() {
  return ExpandGzip(
      std::string_view(reinterpret_cast<const char*>(kClusterconfigSchemaGz), kClusterconfigSchemaGzSize));
}

util::Result<std::string> ExpandGzip(std::string_view compressed) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    return {"", util::NewError("Decompression failed: cannot start zlib")};
  }
  gz_header header{};
  inflateGetHeader(&zs, &header);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  // Ends on Z_STREAM_END or on a fault. Input that runs out makes no progress and gives
  // Z_BUF_ERROR, so a cut stream cannot loop forever.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  // zlib sets done to 1 once the whole gzip header is parsed, and to -1 for data of another kind.
  const bool header_read = header.done == 1;
  std::string why = zs.msg ? zs.msg : rc == Z_BUF_ERROR ? "unexpected end of data" : "invalid gzip header";
  inflateEnd(&zs);
  if (!header_read) return {"", util::NewError("Decompression failed: " + why)};
  return {std::move(out), nullptr};
}

}  // namespace orvo::validator::schema
