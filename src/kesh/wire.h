// The wire protocol's framing: every message is a 16-byte header of four little-endian
// int32 values (total length including the header, request id, the id of the request this
// answers or 0, op code) and a body. A command message's body is the database name as a
// NUL-terminated text followed by one binary document; a reply's body is one document.
// Lengths are checked before anything is allocated or read, so a hostile peer can neither
// make a reader allocate more than kMaxMessageSize nor read past a message.
// Pure functions, plus ReadMessage/WriteMessage on a Stream used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kesh/codec.h"
#include "kesh/document.h"
#include "kesh/stream.h"
#include "util/base/error.h"

namespace orvo::kesh {

inline constexpr std::size_t kHeaderSize = 16;
/// The longest database name a command message may carry.
inline constexpr std::size_t kMaxDatabaseName = 255;
/// The largest message, header included.
inline constexpr std::size_t kMaxMessageSize = kHeaderSize + kMaxDatabaseName + 1 + kMaxDocumentSize;
/// The smallest: a header and an empty document.
inline constexpr std::size_t kMinMessageSize = kHeaderSize + 5;

enum class OpCode : std::int32_t {
  kCommand = 1,  // database name and a command document
  kReply = 2,    // the reply document of a command
};

struct Header {
  std::int32_t length = 0;
  std::int32_t request_id = 0;
  std::int32_t response_to = 0;
  std::int32_t op_code = 0;
};

/// A whole message: its header and its body (the bytes after the header).
struct Message {
  Header header;
  std::string body;
};

/// The header in the first kHeaderSize bytes; an error for a length outside
/// [kMinMessageSize, kMaxMessageSize] or an unknown op code.
util::Result<Header> ParseHeader(std::string_view bytes);

/// The bytes of a command message.
util::Result<std::string> EncodeCommand(std::int32_t request_id, std::string_view database, const Document& command);
/// The bytes of a reply message.
util::Result<std::string> EncodeReply(std::int32_t request_id, std::int32_t response_to, const Document& reply);

struct CommandBody {
  std::string database;
  Document command;
};
/// The database name and command of a command message's body.
util::Result<CommandBody> ParseCommandBody(std::string_view body);
/// The document of a reply message's body.
util::Result<Document> ParseReplyBody(std::string_view body);

/// Reads one message before the deadline. A peer that closed before the first byte of the
/// header gives util::Eof() itself; one that closed inside a message gives Eof() too (the
/// message is lost either way); network failures come from the stream unchanged.
util::Result<Message> ReadMessage(Stream& stream, Deadline deadline);

}  // namespace orvo::kesh
