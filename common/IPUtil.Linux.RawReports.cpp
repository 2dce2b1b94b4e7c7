/*
 * Keeps one raw ICMP and one raw ICMPv6 socket, filtered down to destination-unreachable and
 * time-exceeded reports and stamping their arrivals, and reads reports about UDP probes from them.
 * The descriptors live in process-wide atomics. OpenRawReportSockets fills them while the process
 * still holds the capability, RawReportSocket hands them out, and ReadRawUdpReport drains one
 * without blocking. It parses each message with ParseRawUdpReport and pairs the result with the
 * sender's address and the SCM_TIMESTAMPNS stamp.
 */
#include "IPUtil.Linux.RawReports.h"

#include "IPUtil.Linux.ErrorQueue.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace orbitrace {

namespace {

// ICMP_FILTER (linux/icmp.h): a set bit blocks that type.
constexpr int kRawIcmpFilterOption = 1;
// One 32-bit mask, bit n standing for ICMP type n, in the layout the kernel's filter option takes.
struct TRawIcmpFilter {
  uint32_t Blocked;
};
// Bits 3 and 11, 0x808; the filter blocks the complement, that is every other type.
constexpr uint32_t kIcmpReportTypes = 1u << 3 | 1u << 11;  // unreachable, time exceeded

// A whole report: an IPv4 header with options, the ICMP header, the quoted IP header
// with options or the IPv6 one, and the UDP header fit with room to spare.
constexpr size_t kMessageKeep = 256;
// Room for the SCM_TIMESTAMPNS control message, a cmsghdr followed by a timespec.
constexpr size_t kControlBufferSize = 128;
// Other messages skipped per call, so that a flood of them cannot hold a reader.
constexpr int kMaxSkipped = 64;

// -1 means not open. Atomics let readers on any thread load the descriptor stored at start.
std::atomic<int> RawIPv4{-1};
std::atomic<int> RawIPv6{-1};

std::atomic<int>& SocketOf(TAddrType Family) {
  return Family == atIPv6 ? RawIPv6 : RawIPv4;
}

// Returns -1 when opening, filtering or enabling stamps fails, closing the socket first, so only a
// socket that is filtered and stamping is ever stored.
int OpenFiltered(TAddrType Family) {
  const bool V6 = Family == atIPv6;
  const int Protocol = V6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
  const int Fd = socket(V6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, Protocol);
  if (Fd < 0)
    return -1;
  bool Ready = false;
  if (V6) {
    icmp6_filter Filter;
    ICMP6_FILTER_SETBLOCKALL(&Filter);
    ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &Filter);
    ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &Filter);
    Ready = setsockopt(Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter) == 0;
  } else {
    const TRawIcmpFilter Filter{~kIcmpReportTypes};
    Ready = setsockopt(Fd, SOL_RAW, kRawIcmpFilterOption, &Filter, sizeof Filter) == 0;
  }
  const int On = 1;
  Ready = Ready && setsockopt(Fd, SOL_SOCKET, SO_TIMESTAMPNS, &On, sizeof On) == 0;
  if (!Ready) {
    close(Fd);
    return -1;
  }
  return Fd;
}

// The router that sent the report, taken from the source address recvmsg filled in; the IPv4
// address is passed in the byte order sockaddr_in holds it.
TIPAddr SenderOf(const sockaddr_storage& From) {
  if (From.ss_family == AF_INET6) {
    TIn6_addr Address;
    std::memcpy(Address.Byte, &reinterpret_cast<const sockaddr_in6&>(From).sin6_addr, 16);
    return TIPAddr::Create(Address);
  }
  return TIPAddr::Create(reinterpret_cast<const sockaddr_in&>(From).sin_addr.s_addr);
}

}  // namespace

// Only a family whose slot is still -1 is tried, so an open socket is kept and a failed one is
// tried again.
void OpenRawReportSockets() {
  for (const TAddrType Family : {atIPv4, atIPv6}) {
    std::atomic<int>& Socket = SocketOf(Family);
    if (Socket.load() < 0)
      Socket.store(OpenFiltered(Family));
  }
}

int RawReportSocket(TAddrType Family) {
  return SocketOf(Family).load();
}

bool ReadRawUdpReport(int Fd, TAddrType Family, TQueuedReport& Report, TRawUdpReport& Udp) {
  // Each pass consumes one message. After kMaxSkipped messages that do not parse, it returns false
  // even if more are queued.
  for (int Skipped = 0; Skipped < kMaxSkipped; ++Skipped) {
    std::array<uint8_t, kMessageKeep> Message;
    alignas(cmsghdr) std::array<uint8_t, kControlBufferSize> Control;
    sockaddr_storage From{};
    iovec Vector{Message.data(), Message.size()};
    msghdr Header{};
    Header.msg_name = &From;
    Header.msg_namelen = sizeof From;
    Header.msg_iov = &Vector;
    Header.msg_iovlen = 1;
    Header.msg_control = Control.data();
    Header.msg_controllen = Control.size();
    const ssize_t Size = recvmsg(Fd, &Header, MSG_DONTWAIT);
    // With MSG_DONTWAIT an empty queue fails with EAGAIN; that and any other failure end the read
    // with false.
    if (Size < 0)
      return false;
    const size_t Kept = std::min(static_cast<size_t>(Size), Message.size());
    const std::optional<TRawUdpReport> Parsed = ParseRawUdpReport(Family, {Message.data(), Kept});
    if (!Parsed)
      continue;
    TQueuedReport Read;
    // Only a timestamp message long enough to hold a whole timespec sets the arrival stamp.
    for (cmsghdr* C = CMSG_FIRSTHDR(&Header); C != nullptr; C = CMSG_NXTHDR(&Header, C))
      if (C->cmsg_level == SOL_SOCKET && C->cmsg_type == SCM_TIMESTAMPNS &&
          C->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        std::memcpy(&Read.Arrival, CMSG_DATA(C), sizeof Read.Arrival);
        Read.Stamped = true;
      }
    Read.Type = Parsed->Type;
    Read.Code = Parsed->Code;
    Read.Offender = SenderOf(From);
    // Report and Udp are written only here, so a false return leaves both as the caller passed
    // them.
    Report = Read;
    Udp = *Parsed;
    return true;
  }
  return false;
}

}  // namespace orbitrace
