/*
 * Binds a loopback TCP socket and reads its port back; the checks are non-fatal, so a failed step
 * still returns a listener.
 */
#include "util/testing/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace orvo::util::test_support {

LoopbackListener ListenOnLoopback(int backlog) {
  LoopbackListener listener;
  listener.fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(listener.fd.valid());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(listener.fd.get(), backlog), 0);
  socklen_t len = sizeof addr;
  // addr went into bind with port 0, so the kernel picked one; this call writes the chosen port
  // into addr.
  EXPECT_EQ(getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  listener.port = ntohs(addr.sin_port);
  return listener;
}

}  // namespace orvo::util::test_support
