#pragma once

// The one place that knows what sending ICMP takes on Linux: the socket ladder from an
// unprivileged datagram ("ping") socket to a raw socket, and what to tell the user when
// neither is allowed.

#include "IPUtil.Cross.h"

#include <cstdint>

namespace orbitrace {

enum TEchoSocketKind : uint8_t { eskDatagram, eskRaw };

// Forces one kind of socket, "dgram" or "raw" (tests and diagnosis); unset or empty
// means the ladder.
inline constexpr const char* kEchoSocketEnv = "ORBITRACE_ICMP_SOCKET";

// An open ICMP (IPv4) or ICMPv6 socket, closed with the object, or given back to the
// start-up reserve it came from.
class TEchoSocket {
public:
  // 1. a datagram socket, allowed where net.ipv4.ping_group_range holds the user's group;
  //    the kernel matches echo replies and error reports to it;
  // 2. if that is refused, a raw socket (CAP_NET_RAW), filtered to the ICMP types that
  //    can answer an echo request: one of those Reserve opened, else a new one;
  // 3. if that is refused too, EOSError telling the user both ways to allow it.
  // Datagram sockets get IP_RECVERR/IPV6_RECVERR, so reports reach the error queue.
  static TEchoSocket Open(TAddrType Family);

  // At start-up, while the process may still open raw sockets: opens up to Count raw
  // sockets of the family for Open to lend, unless a datagram socket opens (or is forced
  // with kEchoSocketEnv), which needs no reserve. Returns how many it opened; 0 also when
  // raw sockets are refused, which Open will then report.
  static int Reserve(TAddrType Family, int Count);

  TEchoSocket(TEchoSocket&& Other) noexcept;
  TEchoSocket& operator=(TEchoSocket&& Other) noexcept;
  TEchoSocket(const TEchoSocket&) = delete;
  TEchoSocket& operator=(const TEchoSocket&) = delete;
  ~TEchoSocket();

  int Fd() const noexcept { return FFd; }
  TEchoSocketKind Kind() const noexcept { return FKind; }

private:
  TEchoSocket(int Fd, TEchoSocketKind Kind, TAddrType Family, bool Lent) noexcept
      : FFd(Fd), FKind(Kind), FFamily(Family), FLent(Lent) {}
  void Release() noexcept;

  int FFd;
  TEchoSocketKind FKind;
  TAddrType FFamily;
  bool FLent;  // taken from the reserve, so it goes back there
};

}  // namespace orbitrace
