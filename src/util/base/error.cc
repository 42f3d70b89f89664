/*
 * Builds the texts and nodes of the error kinds and wraps them in shared handles. A node's text is
 * composed once, in its constructor, and later calls only read it; the free functions at the end
 * are short ways to make the common kinds.
 */
#include "util/base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace orvo::util {

const std::string& Error::Text() const {
  // Allocated and never freed, so the returned reference stays valid even while other statics are
  // destroyed at exit.
  static const std::string& empty = *new std::string();
  return node_ ? node_->Text() : empty;
}

ErrorCode Error::Code() const {
  const auto* coded = As<ErrorWithCode>();
  return coded ? coded->code() : kNoErrorCode;
}

// The text is copied into the base before err is moved into its member; bases are initialised
// first.
ErrorWithCode::ErrorWithCode(ErrorCode code, Error err) : ErrorNode(err.Text()), code_(code), err_(std::move(err)) {}

OsError::OsError(std::string op, std::string path, int err)
    : ErrorNode(op + " " + path + ": " + SysErrorText(err)), op_(std::move(op)), path_(std::move(path)), errno_(err) {}

// The detail is picked in order: the caller's text, then the system message, then "i/o timeout"
// when err is 0.
NetOpError::NetOpError(std::string op, std::string net, std::string addr, int err, bool timeout, std::string detail)
    : ErrorNode(op + " " + net + " " + addr + ": " +
                (!detail.empty() ? detail
                 : err != 0      ? SysErrorText(err)
                                 : std::string("i/o timeout"))),
      errno_(err),
      timeout_(timeout || err == ETIMEDOUT || err == EAGAIN || err == EWOULDBLOCK) {}

Error ExitError::Exited(int status) {
  // The constructor is private, so std::make_shared cannot reach it and the node is created with
  // new.
  return Error(std::shared_ptr<const ErrorNode>(new ExitError("exit status " + std::to_string(status), status, 0)));
}

Error ExitError::Signaled(int signal) {
  const char* name = strsignal(signal);
  std::string text = "signal: ";
  text += name ? name : std::to_string(signal);
  // "signal: " is 8 characters long, so index 8 is the first letter of the name: "Killed" becomes
  // "killed".
  if (!text.empty()) text[8] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[8])));
  return Error(std::shared_ptr<const ErrorNode>(new ExitError(std::move(text), -1, signal)));
}

Error NewError(std::string text) { return Error(std::make_shared<const PlainError>(std::move(text))); }

Error WrapError(std::string text, Error cause) {
  return Error(std::make_shared<const PlainError>(std::move(text), std::move(cause)));
}

Error WithCode(ErrorCode code, Error err) { return Error(std::make_shared<const ErrorWithCode>(code, std::move(err))); }

Error OsErr(std::string op, std::string path, int err) {
  return Error(std::make_shared<const OsError>(std::move(op), std::move(path), err));
}

const Error& Eof() {
  // One node for the whole process: SameAs compares node pointers, so a second error with this
  // text would not match.
  static const Error& eof = *new Error(NewError("EOF"));
  return eof;
}

std::string SysErrorText(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not be in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace orvo::util
