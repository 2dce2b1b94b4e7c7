/*
 * Turns on and reads the kernel's error queue for probe sockets. EnableErrorQueue asks for
 * IP_RECVERR/IPV6_RECVERR reports and nanosecond receive times; ReadQueuedReport then pulls one
 * message at a time without waiting, takes the timestamp and the ICMP error record from its
 * control messages, and keeps up to kQuotedKeep quoted bytes. SocketAddress builds the sockaddr
 * for the family, with the address bytes copied as they are stored.
 */
#include "IPUtil.Linux.ErrorQueue.h"

#include <linux/errqueue.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace orbitrace {

namespace {

// Room for the timestamp and for the error record followed by its offender address.
constexpr size_t kControlBufferSize = 512;
// Local errors skipped per call, so that a flood of them cannot hold a caller.
constexpr int kMaxSkipped = 64;

// Any family other than AF_INET6 is read as IPv4, so a zeroed Offender gives the zero IPv4
// address.
TIPAddr AddrOf(const sockaddr_storage& From) {
  if (From.ss_family == AF_INET6) {
    TIn6_addr Address;
    std::memcpy(Address.Byte, &reinterpret_cast<const sockaddr_in6&>(From).sin6_addr, 16);
    return TIPAddr::Create(Address);
  }
  return TIPAddr::Create(reinterpret_cast<const sockaddr_in&>(From).sin_addr.s_addr);
}

void SetOption(int Fd, int Level, int Name, const char* What) {
  const int On = 1;
  if (setsockopt(Fd, Level, Name, &On, sizeof On) != 0)
    RaiseOSError(errno, std::string("Setting ") + What + " on a probe socket");
}

}  // namespace

void EnableErrorQueue(int Fd, TAddrType Family) {
  if (Family == atIPv6)
    SetOption(Fd, IPPROTO_IPV6, IPV6_RECVERR, "IPV6_RECVERR");
  else
    SetOption(Fd, IPPROTO_IP, IP_RECVERR, "IP_RECVERR");
  // Without this option no timestamp control message arrives, and Stamped stays false.
  SetOption(Fd, SOL_SOCKET, SO_TIMESTAMPNS, "SO_TIMESTAMPNS");
}

bool ReadQueuedReport(int Fd, TQueuedReport& Report) {
  // Each pass consumes one queued message; after 64 with no ICMP record, false is returned even if
  // the queue still holds reports.
  for (int Skipped = 0; Skipped < kMaxSkipped; ++Skipped) {
    alignas(cmsghdr) std::array<uint8_t, kControlBufferSize> Control;
    std::array<uint8_t, kQuotedKeep> Data{};
    iovec Vector{Data.data(), Data.size()};
    msghdr Header{};
    Header.msg_iov = &Vector;
    Header.msg_iovlen = 1;
    Header.msg_control = Control.data();
    Header.msg_controllen = Control.size();
    // An empty queue fails at once (EAGAIN), which ends the call with false.
    const ssize_t Size = recvmsg(Fd, &Header, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (Size < 0)
      return false;
    TQueuedReport Read;
    bool FromNetwork = false;
    for (cmsghdr* C = CMSG_FIRSTHDR(&Header); C != nullptr; C = CMSG_NXTHDR(&Header, C)) {
      if (C->cmsg_level == SOL_SOCKET && C->cmsg_type == SCM_TIMESTAMPNS &&
          C->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        std::memcpy(&Read.Arrival, CMSG_DATA(C), sizeof Read.Arrival);
        Read.Stamped = true;
        continue;
      }
      const bool IsV4 = C->cmsg_level == SOL_IP && C->cmsg_type == IP_RECVERR;
      const bool IsV6 = C->cmsg_level == SOL_IPV6 && C->cmsg_type == IPV6_RECVERR;
      if ((!IsV4 && !IsV6) || C->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
        continue;
      sock_extended_err Error;
      std::memcpy(&Error, CMSG_DATA(C), sizeof Error);
      if (Error.ee_origin != SO_EE_ORIGIN_ICMP && Error.ee_origin != SO_EE_ORIGIN_ICMP6)
        continue;
      // The offender's address follows the error record in the same control message.
      sockaddr_storage Offender{};
      // The bytes after the error record; the min below stops the copy at Offender's size.
      const size_t Room = C->cmsg_len - CMSG_LEN(sizeof Error);
      std::memcpy(&Offender, CMSG_DATA(C) + sizeof Error, std::min(Room, sizeof Offender));
      Read.Type = Error.ee_type;
      Read.Code = Error.ee_code;
      Read.Offender = AddrOf(Offender);
      FromNetwork = true;
    }
    if (!FromNetwork)
      continue;
    // Data holds at most 64 bytes, so a 100-byte quote keeps 64.
    Read.QuotedSize = std::min(static_cast<size_t>(Size), Data.size());
    std::copy(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(Read.QuotedSize),
              Read.QuotedBytes.begin());
    // Report is written only here; on false it is left as it was.
    Report = Read;
    return true;
  }
  return false;
}

socklen_t SocketAddress(const TIPAddr& Addr, uint16_t Port, sockaddr_storage& Out) {
  // Zeroing leaves the port-less fields, such as the scope id and flow info, at zero.
  Out = {};
  if (Addr.Ver == atIPv6) {
    auto& V6 = reinterpret_cast<sockaddr_in6&>(Out);
    V6.sin6_family = AF_INET6;
    V6.sin6_port = htons(Port);
    std::memcpy(&V6.sin6_addr, Addr.V6Addr.Byte, sizeof V6.sin6_addr);
    return sizeof V6;
  }
  auto& V4 = reinterpret_cast<sockaddr_in&>(Out);
  V4.sin_family = AF_INET;
  V4.sin_port = htons(Port);
  V4.sin_addr.s_addr = Addr.V4Addr;
  return sizeof V4;
}

}  // namespace orbitrace
