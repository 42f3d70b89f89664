// UniqueFd: the one owner of a file descriptor, which it closes when it ends or is given
// another. Every API that hands a descriptor over takes or gives a UniqueFd. Move-only; an
// owner is used by one thread at a time, like the descriptor itself.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

#include "util/base/error.h"

namespace orvo::util {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  /// The descriptor, or -1 when none is held.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  /// Gives the descriptor up without closing it; the caller owns it from now on.
  int release() { return std::exchange(fd_, -1); }

  /// Closes the held descriptor (its close error is of no use to a mere owner; an owner
  /// that must know calls Close) and holds `fd` instead.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd) ::close(old);
  }

  /// Closes the held descriptor and says whether the close failed, as it may for a file just
  /// written (the first report of a failed write): an OsError "close" naming `name`; EBADF
  /// when none is held. The descriptor is given up either way.
  [[nodiscard]] Error Close(const std::string& name);

 private:
  int fd_ = -1;
};

}  // namespace orvo::util
