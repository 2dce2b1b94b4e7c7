#include "IPUtil.Linux.h"

#include "IPUtil.Linux.EchoPacket.h"
#include "IPUtil.Linux.EchoSocket.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>

namespace orbitrace {

namespace {

using TClock = std::chrono::steady_clock;

// The stable name of this unit in assertion messages.
constexpr const char* kUnit = "common/IPUtil.Linux";
constexpr int kLineUnknownFamily = 423;

// Messages read per wake-up before the deadline is looked at again, so that a flood
// of unrelated ICMP cannot hold a call past its time-out.
constexpr int MaxReadsPerWake = 64;
constexpr size_t ControlBufferSize = 512;

// Identifier and sequence for a request. Raw sockets share the machine's ICMP traffic,
// so every call gets its own pair; the random base keeps other processes' pairs apart.
TEchoId NextEchoId() {
  static const uint32_t base = std::random_device{}();
  static std::atomic<uint32_t> counter{0};
  const uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return TEchoId{static_cast<uint16_t>((base >> 16) + n), static_cast<uint16_t>(base + n)};
}

// A send refused for a reason that holds for every TTL: the destination itself cannot
// be probed from here, which is an error and not a silent route. Returns the hint for
// the user, or null for an error of this probe alone (ENOBUFS, EAGAIN, a filter's
// EPERM, ...), which counts as no answer.
const char* DestinationError(int Error) {
  switch (Error) {
    case EACCES: return "it is a broadcast address, which is not traced";
    case EINVAL: return "the kernel sends no echo request to such an address";
    case ENETUNREACH: return "this machine has no route to it; check its network connection";
    case EAFNOSUPPORT: return "this machine does not send this address family";
    default: return nullptr;
  }
}

[[noreturn]] void RaiseSendError(const TIPAddr& Dest, int Error, const char* Hint) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(Error, buffer, sizeof buffer);
  throw EOSError(Error, "Cannot send an echo request to " + Dest.ToString() + ": " + text +
                            " (errno " + std::to_string(Error) + "); " + Hint);
}

bool IsIPv4Mapped(const TIn6_addr& Address) {
  for (int i = 0; i < 10; ++i)
    if (Address.Byte[i] != 0) return false;
  return Address.Byte[10] == 0xFF && Address.Byte[11] == 0xFF;
}

TIPAddr AddrOf(const sockaddr_storage& From) {
  if (From.ss_family == AF_INET6) {
    TIn6_addr address;
    std::memcpy(address.Byte, &reinterpret_cast<const sockaddr_in6&>(From).sin6_addr, 16);
    return TIPAddr::Create(address);
  }
  return TIPAddr::Create(reinterpret_cast<const sockaddr_in&>(From).sin_addr.s_addr);
}

struct TAnswer {
  TPingResult Result = prNone;
  TIPAddr Source;
};

// One request on one socket and the wait for the first answer that concerns it.
class TEchoExchange {
public:
  TEchoExchange(const TEchoSocket& Socket, TAddrType Family, const TIPAddr& Dest)
      : FSocket(Socket), FFamily(Family), FDest(Dest), FId(NextEchoId()) {}

  // False when this request could not be sent (out of buffers, filtered...); raises
  // EOSError when no request to this destination can be (see DestinationError).
  bool Send(const sockaddr* To, socklen_t ToSize) {
    const TEchoRequest request = BuildEchoRequest(FFamily, FId);
    if (FSocket.Kind() == eskRaw) {
      // A lent raw socket may hold an error about an earlier exchange's traffic; it must
      // not pass for this send's.
      int pending = 0;
      socklen_t size = sizeof pending;
      getsockopt(FSocket.Fd(), SOL_SOCKET, SO_ERROR, &pending, &size);
    }
    if (sendto(FSocket.Fd(), request.data(), request.size(), 0, To, ToSize) !=
        static_cast<ssize_t>(request.size())) {
      const int error = errno;
      if (const char* hint = DestinationError(error)) RaiseSendError(FDest, error, hint);
      return false;
    }
    if (FSocket.Kind() == eskDatagram) {
      // The kernel put the socket's port on the wire as the identifier.
      sockaddr_storage local{};
      socklen_t size = sizeof local;
      if (getsockname(FSocket.Fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
      const uint16_t port = local.ss_family == AF_INET6
                                ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                : reinterpret_cast<const sockaddr_in&>(local).sin_port;
      FId.Ident = ntohs(port);
    }
    return true;
  }

  // Waits until an answer arrives or Deadline passes.
  TAnswer Await(TClock::time_point Deadline) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now());
      if (left.count() <= 0) return {};
      pollfd waiting{FSocket.Fd(), POLLIN, 0};
      const int ready = poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {};
      if ((waiting.revents & POLLERR) != 0) {
        const TAnswer answer = ReadErrors();
        if (answer.Result != prNone) return answer;
      }
      if ((waiting.revents & POLLIN) != 0) {
        const TAnswer answer = ReadMessages();
        if (answer.Result != prNone) return answer;
      }
    }
  }

private:
  TAnswer ReadMessages() {
    const TEchoFraming framing =
        FFamily == atIPv4 && FSocket.Kind() == eskRaw ? efIPv4Header : efICMP;
    for (int i = 0; i < MaxReadsPerWake; ++i) {
      sockaddr_storage from{};
      socklen_t fromSize = sizeof from;
      const ssize_t size = recvfrom(FSocket.Fd(), FBuffer.data(), FBuffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (size < 0) {
        // A datagram socket also reports a queued ICMP error here once; its details
        // are in the error queue, which the next wake-up reads.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        continue;
      }
      const auto message = std::span<const uint8_t>(FBuffer.data(), static_cast<size_t>(size));
      const TPingResult result = ClassifyMessage(FFamily, framing, message, FId, FDest);
      if (result != prNone) return TAnswer{result, AddrOf(from)};
    }
    return {};
  }

  TAnswer ReadErrors() {
    if (FSocket.Kind() == eskRaw) {
      // A raw socket hears of errors about anyone's ICMP; the report itself arrives as
      // a message. Clear the pending error, or poll would wake at once again and again.
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(FSocket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size);
      return {};
    }
    for (int i = 0; i < MaxReadsPerWake; ++i) {
      alignas(cmsghdr) std::array<uint8_t, ControlBufferSize> control;
      iovec data{FBuffer.data(), FBuffer.size()};
      msghdr header{};
      header.msg_iov = &data;
      header.msg_iovlen = 1;
      header.msg_control = control.data();
      header.msg_controllen = control.size();
      const ssize_t size = recvmsg(FSocket.Fd(), &header, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (size < 0) break;
      const auto quoted = std::span<const uint8_t>(FBuffer.data(), static_cast<size_t>(size));
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        const bool isV4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
        const bool isV6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
        if ((!isV4 && !isV6) || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        // Local errors (message too long and the like) are no answer from the network.
        if (error.ee_origin != SO_EE_ORIGIN_ICMP && error.ee_origin != SO_EE_ORIGIN_ICMP6) continue;
        const TPingResult result =
            ClassifyQueuedError(FFamily, error.ee_type, error.ee_code, quoted, FId);
        if (result == prNone) continue;
        // The offender's address follows the error record in the same control message.
        sockaddr_storage offender{};
        const size_t room = c->cmsg_len - CMSG_LEN(sizeof error);
        std::memcpy(&offender, CMSG_DATA(c) + sizeof error, std::min(room, sizeof offender));
        return TAnswer{result, AddrOf(offender)};
      }
    }
    return {};
  }

  const TEchoSocket& FSocket;
  TAddrType FFamily;
  TIPAddr FDest;
  TEchoId FId;
  std::array<uint8_t, ReplyBufferSize> FBuffer{};
};

TPingResult Exchange(TAddrType Family, const TIPAddr& Dest, const sockaddr* To, socklen_t ToSize,
                     uint32_t TimeOut, uint8_t TTL, uint32_t& RTT, TIPAddr& Source) {
  const TEchoSocket socket = TEchoSocket::Open(Family);
  const int ttl = TTL;
  const int set = Family == atIPv6
                      ? setsockopt(socket.Fd(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl)
                      : setsockopt(socket.Fd(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  // A TTL the kernel refuses (0 for IPv4) means no request could be sent.
  if (set != 0) return prNone;
  if (Family == atIPv4) {
    // Requests go without the don't-fragment flag, which Linux sets by default; should
    // the kernel refuse, the flag merely stays, which a 60-byte request never notices.
    const int noDontFragment = IP_PMTUDISC_DONT;
    (void)setsockopt(socket.Fd(), IPPROTO_IP, IP_MTU_DISCOVER, &noDontFragment, sizeof noDontFragment);
  }

  TEchoExchange exchange(socket, Family, Dest);
  const TClock::time_point start = TClock::now();
  if (!exchange.Send(To, ToSize)) return prNone;
  const TAnswer answer = exchange.Await(start + std::chrono::milliseconds(TimeOut));
  if (answer.Result == prNone) return prNone;
  RTT = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count());
  Source = answer.Source;
  return answer.Result;
}

TPingResult SendEchoV4(uint32_t V4Addr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                       TIPAddr& Source) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = V4Addr;
  return Exchange(atIPv4, TIPAddr::Create(V4Addr), reinterpret_cast<const sockaddr*>(&to),
                  sizeof to, TimeOut, TTL, RTT, Source);
}

// Port, flow information and scope identifier stay 0, so a link-local destination is
// not sent (the kernel needs an interface for it): a datagram socket refuses it, which
// raises; a raw socket asks a link, and nobody answers.
TPingResult SendEchoV6(const TIn6_addr& V6Addr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                       TIPAddr& Source) {
  // A datagram socket refuses an IPv4-mapped destination; a raw one would send a packet
  // that no IPv4 host ever sees. Both kinds say so alike.
  if (IsIPv4Mapped(V6Addr))
    RaiseSendError(TIPAddr::Create(V6Addr), EINVAL,
                   "an IPv4-mapped address takes no ICMPv6 echo; trace the IPv4 address it holds");
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  std::memcpy(&to.sin6_addr, V6Addr.Byte, sizeof to.sin6_addr);
  return Exchange(atIPv6, TIPAddr::Create(V6Addr), reinterpret_cast<const sockaddr*>(&to),
                  sizeof to, TimeOut, TTL, RTT, Source);
}

}  // namespace

TPingResult TPlatformPing::SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL,
                                    uint32_t& RTT, TIPAddr& Source) {
  switch (IPAddr.Ver) {
    case atIPv4:
      return SendEchoV4(IPAddr.V4Addr, TimeOut, TTL, RTT, Source);
    case atIPv6:
      return SendEchoV6(IPAddr.V6Addr, TimeOut, TTL, RTT, Source);
  }
  AssertionFailure(kUnit, kLineUnknownFamily);
}

}  // namespace orbitrace
