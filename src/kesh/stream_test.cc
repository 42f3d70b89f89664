#include "kesh/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/base/unique_fd.h"

namespace orvo::kesh {
namespace stream_test {

using ::testing::HasSubstr;

/// A socket listening on the loopback address of the family; its port in *port.
util::UniqueFd Listening(int family, int* port) {
  util::UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    len = sizeof *in6;
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd.get(), 4) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return util::UniqueFd();
  }
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return fd;
}

// A dial address has a host and a port, and a host with colons stands in brackets; anything
// else is refused before any look-up.
TEST(DialTcpTest, AddressForms) {
  // clang-format off
  const char* const kRefused[] = {
      "",
      "alpha",
      "alpha:",
      ":27017",
      "::1:27017",
      "a:b:27017",
      "[::1]",
      "[::1]:",
      "[::1]x:27017",
      "[::1:27017",
      "[]:27017",
  };
  // clang-format on
  for (const char* addr : kRefused) {
    auto [stream, err] = DialTcp(addr, Deadline::After(std::chrono::seconds(1)));
    EXPECT_FALSE(stream) << addr;
    ASSERT_TRUE(err) << addr;
    EXPECT_THAT(err.Text(), HasSubstr("missing port in address")) << addr;
  }

  int port4 = 0, port6 = 0;
  const util::UniqueFd v4 = Listening(AF_INET, &port4);
  ASSERT_GE(v4.get(), 0);
  std::vector<std::string> dialled = {"127.0.0.1:" + std::to_string(port4)};
  const util::UniqueFd v6 = Listening(AF_INET6, &port6);
  if (v6.get() >= 0) dialled.push_back("[::1]:" + std::to_string(port6));  // a host without IPv6 tests the rest
  for (const std::string& addr : dialled) {
    auto [stream, err] = DialTcp(addr, Deadline::After(std::chrono::seconds(5)));
    EXPECT_FALSE(err) << addr << ": " << err.Text();
    EXPECT_TRUE(stream) << addr;
  }
}

// A stream tells a peer that closed or reset the connection from one that is there, also
// when that one sent bytes nobody read yet.
TEST(TcpStreamTest, PeerHungUpShowsAServerThatClosedOrReset) {
  struct Case {
    const char* name;
    bool close, reset;
  };
  const Case cases[] = {{"open, with unread bytes", false, false}, {"closed", true, false}, {"reset", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port = 0;
    const util::UniqueFd listener = Listening(AF_INET, &port);
    ASSERT_GE(listener.get(), 0);
    auto [stream, err] = DialTcp("127.0.0.1:" + std::to_string(port), Deadline::After(std::chrono::seconds(5)));
    ASSERT_FALSE(err) << err.Text();
    util::UniqueFd side(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(side.get(), 0);
    EXPECT_FALSE(stream->PeerHungUp());
    ASSERT_EQ(send(side.get(), "x", 1, MSG_NOSIGNAL), 1);
    if (c.reset) {
      const linger abort{1, 0};
      ASSERT_EQ(setsockopt(side.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    if (c.close) side.reset();
    // Read what came: the byte, and after it the end of file or the reset of a peer that went.
    std::size_t got = 0;
    char bytes[2];
    (void)stream->ReadFull(bytes, c.close ? 2 : 1, Deadline::After(std::chrono::seconds(10)), &got);
    EXPECT_EQ(stream->PeerHungUp(), c.close);
  }
}

}  // namespace stream_test
}  // namespace orvo::kesh
