// Cost of the connection-owner check on a busy host: the check of one accepted loopback
// connection while N other TCP sockets are open (N/2 connections, both ends held). Helper
// processes hold those sockets, each within its own descriptor limit (raised soft to hard);
// a size that cannot be made within kMaxHelpers helpers is skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "connectionpool/connection_owner.h"
#include "kesh/stream.h"
#include "util/base/unique_fd.h"

namespace orvo::connectionpool {
namespace {

constexpr int kMaxHelpers = 16;

/// A loopback listener on a port of the kernel's choice; its address in *addr.
util::UniqueFd Listener(sockaddr_in* addr) {
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  *addr = {};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *addr;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 ||
      ::listen(fd.get(), 64) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    return util::UniqueFd();
  }
  return fd;
}

/// Closing resets the connection, so no TIME_WAIT row outlives a size into the next.
void ResetOnClose(int fd) {
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

/// In a helper process: opens `connections` loopback connections and holds both ends until
/// `release` reads end-of-file. Reports 'y' or 'n' on `ready`.
[[noreturn]] void HoldConnections(int connections, int ready, int release) {
  std::vector<util::UniqueFd> held;
  sockaddr_in addr;
  util::UniqueFd listener = Listener(&addr);
  bool ok = listener.valid();
  for (int i = 0; ok && i < connections; ++i) {
    util::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ok = client.valid() && ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok) break;
    util::UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ok = server.valid();
    if (!ok) break;
    ResetOnClose(client.get());
    ResetOnClose(server.get());
    held.push_back(std::move(client));
    held.push_back(std::move(server));
  }
  const char answer = ok ? 'y' : 'n';
  (void)!::write(ready, &answer, 1);
  char byte;
  while (::read(release, &byte, 1) > 0) {
  }
  ::_exit(0);
}

/// N open sockets held by helper processes; gone with the object.
class Population {
 public:
  static std::unique_ptr<Population> Make(int sockets, std::string* why) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int per_helper = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20) - 64) / 2;
    const int connections = sockets / 2;
    if (per_helper <= 0 || (connections + per_helper - 1) / per_helper > kMaxHelpers) {
      *why = "the descriptor limit (" + std::to_string(files.rlim_cur) + ") holds too few sockets";
      return nullptr;
    }
    auto population = std::unique_ptr<Population>(new Population);
    for (int left = connections; left > 0; left -= per_helper) {
      int ready_ends[2], release_ends[2];
      if (::pipe2(ready_ends, O_CLOEXEC) != 0) {
        *why = "no pipe";
        return nullptr;
      }
      util::UniqueFd ready_read(ready_ends[0]), ready_write(ready_ends[1]);
      if (::pipe2(release_ends, O_CLOEXEC) != 0) {
        *why = "no pipe";
        return nullptr;
      }
      util::UniqueFd release_read(release_ends[0]), release_write(release_ends[1]);
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Only the parent may hold a helper's release end, or that helper never ends.
        for (Helper& helper : population->helpers_) helper.release.reset();
        ready_read.reset();
        release_write.reset();
        HoldConnections(std::min(left, per_helper), ready_write.get(), release_read.get());
      }
      ready_write.reset();
      release_read.reset();
      population->helpers_.push_back({pid, std::move(release_write)});
      char answer = 'n';
      if (pid <= 0 || ::read(ready_read.get(), &answer, 1) != 1 || answer != 'y') {
        *why = "cannot open " + std::to_string(sockets) + " sockets on loopback";
        return nullptr;
      }
    }
    population->sockets_ = sockets;
    return population;
  }

  ~Population() {
    for (Helper& helper : helpers_) {
      helper.release = util::UniqueFd();
      if (helper.pid > 0) ::waitpid(helper.pid, nullptr, 0);
    }
  }

  int sockets() const { return sockets_; }

 private:
  struct Helper {
    pid_t pid;
    util::UniqueFd release;
  };
  Population() = default;
  std::vector<Helper> helpers_;
  int sockets_ = 0;
};

std::string Text(const sockaddr_in& a) {
  char host[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

void BM_CheckConnectionOwner(benchmark::State& state) {
  // The benchmark library runs a size several times; its sockets are made once.
  static std::unique_ptr<Population> population;
  const int sockets = static_cast<int>(state.range(0));
  if (population == nullptr || population->sockets() != sockets) {
    population.reset();
    std::string why;
    population = Population::Make(sockets, &why);
    if (population == nullptr) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  sockaddr_in server{}, client{};
  util::UniqueFd listener = Listener(&server);
  util::UniqueFd dialled(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  socklen_t len = sizeof client;
  if (!listener.valid() || !dialled.valid() ||
      ::connect(dialled.get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
      ::getsockname(dialled.get(), reinterpret_cast<sockaddr*>(&client), &len) != 0) {
    state.SkipWithError("cannot open the connection to check");
    return;
  }
  util::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ResetOnClose(dialled.get());
  ResetOnClose(accepted.get());
  const std::string local = Text(client), peer = Text(server);
  for (auto _ : state) {
    const util::Error err = CheckConnectionOwner(local, peer, "", LookUpSocket,
                                                 [&dialled] { return kesh::PeerHungUp(dialled.get()); });
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.counters["other_sockets"] = sockets;
}
BENCHMARK(BM_CheckConnectionOwner)->Arg(10)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvo::connectionpool
