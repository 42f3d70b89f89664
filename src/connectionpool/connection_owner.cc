#include "connectionpool/connection_owner.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "kesh/session.h"
#include "util/account_lookup.h"
#include "util/base/format.h"

namespace orvo::connectionpool {
namespace {

// Before the server accepts a connection its side has no socket file: the kernel shows
// inode 0, and the uid it shows says nothing of who will accept it. Kernels before 6.17
// (Debian 12's 6.1, Red Hat 8 and 9, Ubuntu 22.04 and 24.04) take the uid from that file and
// show 0, root's, until the accept, then the accepter's uid with an inode; from 6.17 on the
// row shows the listener's uid with inode 0 until the accept. A side closed at once loses its
// file again: after a FIN an orphan stays a while with inode 0 (uid 0, or from 6.17 the
// accepter's until it only waits out its close), after a reset neither end has a row. A row
// without an inode never decides: the check asks again, after pauses that double up to
// kLongestPause, until the server has accepted (a live one does within microseconds) or
// kAcceptWait has passed. Whether the server closed or reset comes from our own end's state
// (CLOSE_WAIT, CLOSED), which every kernel gives alike; a server that went before its side
// was seen, or never took the connection, did not answer.
constexpr std::chrono::microseconds kFirstPause{250};
constexpr std::chrono::microseconds kLongestPause{100'000};

bool IsLoopback(const SocketEndpoint& e) {
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), e.addr.begin())) return e.addr[12] == 127;
  static constexpr std::array<std::uint8_t, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return e.addr == kV6Loopback;
}

/// The uid of the account; false when there is no such account or it cannot be looked up.
bool UidOf(const std::string& account, uid_t* uid) {
  if (account.empty()) return false;
  auto [entry, err] = util::AccountNamed(account);
  if (err || !entry) return false;
  *uid = entry->uid;
  return true;
}

}  // namespace

util::Error CheckConnectionOwner(const std::string& local, const std::string& peer, const std::string& account,
                                 const SocketLookup& look_up, const PeerHungUpFn& hung_up,
                                 const OwnerCheckPause& pause) {
  const std::string expected = account.empty() ? "root or this process's own account"
                                               : "root or " + account + " (the account that runs the server)";
  auto refuse = [&](const std::string& why) {
    return util::NewError(util::Sprintf("Refusing to talk to %v: %v", peer, why));
  };
  auto not_answered = [&](const std::string& why) {
    return util::Error(
        std::make_shared<const kesh::NotAnsweredError>(util::Sprintf("%v did not answer: %v", peer, why)));
  };
  SocketEndpoint me, them;
  if (!ParseSocketEndpoint(local, &me) || !ParseSocketEndpoint(peer, &them)) {
    // A reset that beat the stream to its peer's address leaves that address unknown.
    if (hung_up()) {
      return not_answered(util::Sprintf(
          "the server closed or reset this connection (from %v) before its address could be read; nothing was sent",
          local));
    }
    return refuse(util::Sprintf("the connection's addresses (%v, %v) cannot be told", local, peer));
  }
  auto cannot_ask = [&](const util::Error& err) {
    return refuse(util::Sprintf(
        "this host's kernel cannot be asked who holds the server's side of this connection, so the owner of port %v "
        "cannot be checked: %v",
        them.port, err));
  };
  // A connection to this host's own address leaves from that address.
  const bool surely_here = IsLoopback(them) || them.addr == me.addr;
  SocketRow side;
  std::chrono::microseconds waited{0}, next = kFirstPause;
  for (;;) {
    auto [row, err] = look_up(them, me);
    if (err) return cannot_ask(err);
    side = row;
    if (side.found && side.inode != 0) break;
    // Asked after the row: a side accepted and closed in between was not seen either.
    if (hung_up()) {
      return not_answered(util::Sprintf(
          "the server closed or reset this connection (port %v, from %v) before its side could be checked; nothing "
          "was sent",
          them.port, local));
    }
    if ((!side.found && !surely_here) || waited >= kAcceptWait) break;
    if (pause) {
      pause(next);
    } else {
      std::this_thread::sleep_for(next);
    }
    waited += next;
    next = std::min(next * 2, kLongestPause);
  }
  if (!side.found) {
    // Not on this host, unless the kernel does not show even our own end.
    auto [own, err] = look_up(me, them);
    if (err) return cannot_ask(err);
    if (!own.found) {
      return refuse(util::Sprintf(
          "this host's kernel shows neither end of this connection (from %v), so the owner of port %v cannot be "
          "checked; it must belong to %v",
          local, them.port, expected));
    }
    if (!surely_here) return nullptr;  // a server elsewhere
    return refuse(util::Sprintf(
        "the server's side of this connection (port %v, from %v) is not among this host's sockets, so its owner "
        "cannot be checked; it must belong to %v",
        them.port, local, expected));
  }
  if (side.inode == 0) {
    return not_answered(util::Sprintf(
        "the server's side of this connection (port %v, from %v) was not accepted within %v ms; nothing was sent",
        them.port, local, kAcceptWait.count()));
  }
  uid_t account_uid = 0;
  const bool have_account = UidOf(account, &account_uid);
  if (side.uid == 0 || side.uid == ::geteuid() || (have_account && side.uid == account_uid)) return nullptr;
  return refuse(
      util::Sprintf("the socket that accepted this connection on port %v belongs to uid %v; it must belong to %v",
                    them.port, side.uid, expected));
}

std::function<util::Error(const kesh::Stream&)> ConnectionOwnerGate(std::string account, SocketLookup look_up) {
  return [account = std::move(account), look_up = std::move(look_up)](const kesh::Stream& stream) {
    return CheckConnectionOwner(stream.LocalAddr(), stream.RemoteAddr(), account, look_up,
                                [&stream] { return stream.PeerHungUp(); });
  };
}

}  // namespace orvo::connectionpool
