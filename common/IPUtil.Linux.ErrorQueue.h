#pragma once

// Reports that the kernel queues on an ordinary UDP or TCP socket with IP_RECVERR /
// IPV6_RECVERR: the ICMP type and code, who sent it, when it arrived, and the part of
// our packet it quotes. No privilege is needed for any of it.

#include "IPUtil.Cross.h"

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>

namespace orbitrace {

// Quoted bytes kept per report: a probe's payload or TCP header fits with room over.
inline constexpr size_t kQuotedKeep = 64;

struct TQueuedReport {
  uint8_t Type = 0;
  uint8_t Code = 0;
  TIPAddr Offender;
  bool Stamped = false;  // Arrival holds the kernel's receive time (CLOCK_REALTIME)
  timespec Arrival{};
  std::array<uint8_t, kQuotedKeep> QuotedBytes{};
  size_t QuotedSize = 0;

  std::span<const uint8_t> Quoted() const { return {QuotedBytes.data(), QuotedSize}; }
};

// Asks for reports in the error queue and for their arrival times. Raises EOSError.
void EnableErrorQueue(int Fd, TAddrType Family);

// Reads the next ICMP/ICMPv6 report off Fd's error queue without waiting. False when
// the queue is empty; local errors (message too long and the like) are read and
// skipped, as they are no answer from the network.
bool ReadQueuedReport(int Fd, TQueuedReport& Report);

// The socket address of Addr and Port.
socklen_t SocketAddress(const TIPAddr& Addr, uint16_t Port, sockaddr_storage& Out);

}  // namespace orbitrace
