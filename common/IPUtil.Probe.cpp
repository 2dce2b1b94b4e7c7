/*
 * Maps a probe kind to and from its lower-case name, and picks the destination port a probe spec
 * stands for.
 */
#include "IPUtil.Probe.h"

#include <algorithm>
#include <cctype>

namespace orbitrace {

uint16_t TProbeSpec::DestinationPort() const noexcept {
  // ICMP always gets 0, even with Port set; a set Port wins for UDP and TCP; Port 0 falls to the
  // kind's default, e.g. UDP gives 33434.
  if (Port != 0 || Kind == pkICMP)
    return Kind == pkICMP ? 0 : Port;
  return Kind == pkTCP ? kDefaultTcpPort : kDefaultUdpPort;
}

const char* ProbeKindName(TProbeKind Kind) noexcept {
  switch (Kind) {
    case pkUDP:
      return "udp";
    case pkTCP:
      return "tcp";
    case pkICMP:
      break;
  }
  return "icmp";
}

std::optional<TProbeKind> ProbeKindFromName(std::string_view Name) {
  // Folds byte by byte, so "TCP" matches "tcp".
  std::string Lower(Name);
  std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  for (const TProbeKind Kind : {pkICMP, pkUDP, pkTCP})
    if (Lower == ProbeKindName(Kind))
      return Kind;
  return std::nullopt;
}

}  // namespace orbitrace
