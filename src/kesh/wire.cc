// Message framing: header layout, body forms and bounded reads.
#include "kesh/wire.h"

#include <cstring>

namespace orvo::kesh {
namespace {

// Writes the lowest byte first: 0x25 becomes 25 00 00 00. The shifts work on the unsigned value,
// so negative numbers keep their bit pattern.
void PutI32(std::string* out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

// Starts at the highest byte and shifts down to the lowest. Without the cast to unsigned char, a
// byte of 0x80 or more could be sign-extended and spoil the bits above it. The caller must make
// sure that four bytes exist at `at`.
std::int32_t GetI32(std::string_view b, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(u);
}

util::Result<std::string> Frame(std::int32_t request_id, std::int32_t response_to, OpCode op, std::string_view prefix,
                                const Document& doc) {
  auto [bytes, err] = Encode(doc);
  if (err) return {"", err};
  const std::size_t total = kHeaderSize + prefix.size() + bytes.size();
  // Checked before the total is narrowed to the header's int32 below.
  if (total > kMaxMessageSize) return {"", util::NewError("kesh: message too large")};
  std::string out;
  out.reserve(total);
  PutI32(&out, static_cast<std::int32_t>(total));
  PutI32(&out, request_id);
  PutI32(&out, response_to);
  PutI32(&out, static_cast<std::int32_t>(op));
  out.append(prefix);
  out.append(bytes);
  return {std::move(out), nullptr};
}

}  // namespace

util::Result<Header> ParseHeader(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return {{}, util::NewError("kesh: short message header")};
  Header h{GetI32(bytes, 0), GetI32(bytes, 4), GetI32(bytes, 8), GetI32(bytes, 12)};
  // The sign is tested first because a negative length would turn into a huge size_t. The lower
  // bound also protects ReadMessage, which subtracts kHeaderSize from the length: at least 5 bytes
  // remain.
  if (h.length < 0 || static_cast<std::size_t>(h.length) < kMinMessageSize ||
      static_cast<std::size_t>(h.length) > kMaxMessageSize) {
    return {{}, util::NewError("kesh: message length " + std::to_string(h.length) + " out of range")};
  }
  if (h.op_code != static_cast<std::int32_t>(OpCode::kCommand) &&
      h.op_code != static_cast<std::int32_t>(OpCode::kReply)) {
    return {{}, util::NewError("kesh: unknown op code " + std::to_string(h.op_code))};
  }
  return {h, nullptr};
}

util::Result<std::string> EncodeCommand(std::int32_t request_id, std::string_view database, const Document& command) {
  // A NUL inside the name would end it early for the reader, which would then take the rest of the
  // name for the start of the document.
  if (database.empty() || database.size() > kMaxDatabaseName || database.find('\0') != std::string_view::npos) {
    return {"", util::NewError("kesh: invalid database name")};
  }
  std::string prefix(database);
  prefix.push_back('\0');
  return Frame(request_id, 0, OpCode::kCommand, prefix, command);
}

util::Result<std::string> EncodeReply(std::int32_t request_id, std::int32_t response_to, const Document& reply) {
  return Frame(request_id, response_to, OpCode::kReply, "", reply);
}

util::Result<CommandBody> ParseCommandBody(std::string_view body) {
  // The search covers 256 bytes, the longest name and its NUL, so a longer name counts as missing
  // even if a NUL follows later.
  const std::size_t nul = body.substr(0, kMaxDatabaseName + 1).find('\0');
  if (nul == std::string_view::npos || nul == 0) {
    return {{}, util::NewError("kesh: command message without a database name")};
  }
  auto [doc, err] = DecodeOrdered(body.substr(nul + 1));
  if (err) return {{}, err};
  return {{std::string(body.substr(0, nul)), std::move(doc)}, nullptr};
}

util::Result<Document> ParseReplyBody(std::string_view body) { return DecodeOrdered(body); }

util::Result<Message> ReadMessage(Stream& stream, Deadline deadline) {
  char head[kHeaderSize];
  std::size_t got = 0;
  if (util::Error err = stream.ReadFull(head, kHeaderSize, deadline, &got)) return {{}, err};
  auto [header, herr] = ParseHeader(std::string_view(head, kHeaderSize));
  if (herr) return {{}, herr};
  Message msg;
  msg.header = header;
  // A length of 0x25, or 37, leaves a body of 21 bytes. ParseHeader has already bounded the
  // length, so the resize is bounded too.
  msg.body.resize(static_cast<std::size_t>(header.length) - kHeaderSize);
  if (util::Error err = stream.ReadFull(msg.body.data(), msg.body.size(), deadline, &got)) return {{}, err};
  return {std::move(msg), nullptr};
}

}  // namespace orvo::kesh
