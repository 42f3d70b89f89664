// Error: the failure value of the whole system. A null Error is success; a non-null one
// points at an immutable node whose dynamic type is the error's kind (plain, coded, OS,
// network operation, driver record, end of file, child exit, a dial's typed outcome) and
// which may wrap the error it was made from (its cause). Errors are cheap to copy and may
// be shared and read from any number of threads without synchronisation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvo::util {

class Error;

/// A one-byte error code; shows in log and echo lines, never in an error's text.
using ErrorCode = std::uint8_t;
inline constexpr ErrorCode kNoErrorCode = 0;
inline constexpr ErrorCode kPermissionErrorCode = 100;        // permission failure in a file operation
inline constexpr ErrorCode kMissingEnterpriseLibsCode = 102;  // server build lacks enterprise libraries

/// The immutable body of a non-null Error. Subclasses are the error kinds.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  const std::string& Text() const { return text_; }
  /// The kind's type name, as %T shows it.
  virtual std::string_view TypeName() const = 0;
  /// The error this one wraps, or nullptr.
  virtual const Error* Cause() const { return nullptr; }

 protected:
  explicit ErrorNode(std::string text) : text_(std::move(text)) {}

 private:
  std::string text_;
};

// Ignoring an Error does not compile (-Werror): a failure is handled, passed on, or
// dropped visibly with a cast to void. Only LoggedError may be ignored.
class [[nodiscard]] Error {
 public:
  Error() = default;
  Error(std::nullptr_t) {}  // NOLINT: lets `return nullptr;` mean success
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  /// True for a failure.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  /// The error's text; empty for success.
  const std::string& Text() const;
  /// The text, or "<nil>" for success: what %v prints.
  std::string String() const { return node_ ? node_->Text() : "<nil>"; }
  std::string_view TypeName() const { return node_ ? node_->TypeName() : "<nil>"; }

  /// The node as kind T when it is one; looks at this error only, not at its causes.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(node_.get());
  }
  /// The first error of the chain (this one, then its causes) that is of kind T.
  template <class T>
  const T* Find() const;
  /// Identity, not text: two handles to the same node.
  bool SameAs(const Error& other) const { return node_ == other.node_; }
  /// The code of an ErrorWithCode, else 0.
  ErrorCode Code() const;

 private:
  std::shared_ptr<const ErrorNode> node_;
};

template <class T>
const T* Error::Find() const {
  for (const Error* e = this; e != nullptr && e->node_ != nullptr; e = e->node_->Cause()) {
    if (const T* found = e->As<T>()) return found;
  }
  return nullptr;
}

/// The error a logging operation returns: its line is already written, so a caller may
/// drop it. Converts to Error freely.
class LoggedError : public Error {
 public:
  using Error::Error;
  explicit LoggedError(Error e) : Error(std::move(e)) {}
};

/// A plain error with a text, and the error it wraps when it was made from one.
class PlainError final : public ErrorNode {
 public:
  explicit PlainError(std::string text, Error cause = nullptr) : ErrorNode(std::move(text)), cause_(std::move(cause)) {}
  std::string_view TypeName() const override { return "*errors.errorString"; }
  const Error* Cause() const override { return cause_ ? &cause_ : nullptr; }

 private:
  Error cause_;
};

/// An error code and the underlying error; its text is the underlying error's text.
class ErrorWithCode final : public ErrorNode {
 public:
  ErrorWithCode(ErrorCode code, Error err);
  std::string_view TypeName() const override { return "util.ErrorWithCode"; }
  ErrorCode code() const { return code_; }
  const Error& err() const { return err_; }
  const Error* Cause() const override { return &err_; }

 private:
  ErrorCode code_;
  Error err_;
};

/// A failed operating-system call on a path: "<op> <path>: <system message>".
class OsError final : public ErrorNode {
 public:
  OsError(std::string op, std::string path, int err);
  std::string_view TypeName() const override { return "*fs.PathError"; }
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  int sys_errno() const { return errno_; }

 private:
  std::string op_, path_;
  int errno_;
};

/// A failed socket operation: "<op> <net> <addr>: <detail>". The detail is the system
/// message of the error number, or "i/o timeout" for a deadline.
class NetOpError final : public ErrorNode {
 public:
  /// err is the system error number (0 when there is none); timeout marks a passed
  /// deadline. A system error that means a time-out (ETIMEDOUT, EAGAIN, EWOULDBLOCK) marks
  /// one whatever timeout says, so a kernel's time-out counts as one.
  NetOpError(std::string op, std::string net, std::string addr, int err, bool timeout, std::string detail = "");
  std::string_view TypeName() const override { return "*net.OpError"; }
  int sys_errno() const { return errno_; }
  bool Timeout() const { return timeout_; }

 private:
  int errno_;
  bool timeout_;
};

/// The database driver's last-error record: the reply of a failed server command.
class DriverError final : public ErrorNode {
 public:
  DriverError(int code, std::string message) : ErrorNode(std::move(message)), code_(code) {}
  std::string_view TypeName() const override { return "*kesh.LastError"; }
  int code() const { return code_; }

 private:
  int code_;
};

/// An outcome of a dial that the driver tells apart by its kind (a peer refused, a name not
/// resolved, a secure channel that failed): never an answer a server sent, whatever its
/// text holds. The kinds derive from it and keep the error they were made from as cause.
class DialOutcomeError : public ErrorNode {
 public:
  const Error* Cause() const override { return cause_ ? &cause_ : nullptr; }

 protected:
  DialOutcomeError(std::string text, Error cause) : ErrorNode(std::move(text)), cause_(std::move(cause)) {}

 private:
  Error cause_;
};

/// How a child program ended when it did not succeed: "exit status N" or "signal: <name>".
class ExitError final : public ErrorNode {
 public:
  /// Exactly one of status (>= 0) and signal (> 0) is set.
  static Error Exited(int status);
  static Error Signaled(int signal);
  std::string_view TypeName() const override { return "*exec.ExitError"; }
  int status() const { return status_; }
  int signal() const { return signal_; }

 private:
  ExitError(std::string text, int status, int signal) : ErrorNode(std::move(text)), status_(status), signal_(signal) {}
  int status_;
  int signal_;
};

/// A plain error.
Error NewError(std::string text);
/// A plain error made from `cause`, which its chain keeps (Error::Find); the text is the
/// caller's, which usually ends with the cause's.
Error WrapError(std::string text, Error cause);
/// An error with a code around an underlying error.
Error WithCode(ErrorCode code, Error err);
/// The OS error of a failed call on a path.
Error OsErr(std::string op, std::string path, int err);
/// The one end-of-file error; recognised by identity (SameAs), its text is "EOF".
const Error& Eof();
/// The system's message for an error number, with a lower-case first letter
/// ("no such file or directory").
std::string SysErrorText(int err);

/// A value and the error of the operation that produced it.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

/// An optional value: the value, whether it is missing, and the error of the look-up.
template <class T>
struct [[nodiscard]] Optional {
  T value{};
  bool missing = false;
  Error err;
};

}  // namespace orvo::util
