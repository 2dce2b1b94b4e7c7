#pragma once

// What a probe is: an ICMP echo request, a UDP datagram or a TCP SYN, to which port,
// and on how many flows at once.

#include "IPUtil.Cross.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbitrace {

enum TProbeKind : uint8_t { pkICMP = 0, pkUDP = 1, pkTCP = 2 };

inline constexpr uint16_t kDefaultUdpPort = 33434;
inline constexpr uint16_t kDefaultTcpPort = 443;
// Flows a probe may go on at once: enough to find the paths of a wide balancer.
inline constexpr int32_t kMaxFlows = 32;

struct TProbeSpec {
  TProbeKind Kind = pkICMP;
  uint16_t Port = 0;        // the destination port; 0 means the kind's default
  bool ClassicUdp = false;  // UDP: a destination port per probe instead of one flow throughout

  // Port, or the kind's default (0 for ICMP).
  uint16_t DestinationPort() const noexcept;
  friend bool operator==(const TProbeSpec&, const TProbeSpec&) = default;
};

// "icmp", "udp", "tcp".
const char* ProbeKindName(TProbeKind Kind) noexcept;
// The kind a name (any case) stands for, or nothing.
std::optional<TProbeKind> ProbeKindFromName(std::string_view Name);

}  // namespace orbitrace
