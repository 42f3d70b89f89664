// LoopbackListener: a TCP socket listening on 127.0.0.1 at a port the kernel chose, for a
// test that serves its own exchanges. Test support, linked by test binaries only; the
// descriptor may be accepted on from another thread once the listener is made.
#pragma once

#include <cstdint>

#include "util/base/unique_fd.h"

namespace orvo::util::test_support {

struct LoopbackListener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

/// Opens the socket and listens with `backlog`. A step that fails fails the running test.
LoopbackListener ListenOnLoopback(int backlog);

}  // namespace orvo::util::test_support
