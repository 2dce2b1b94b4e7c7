#include "IPUtil.Unreachable.h"

#include <array>

namespace orbitrace {

namespace {

constexpr uint8_t kIcmp4DestUnreachable = 3;
constexpr uint8_t kIcmp6DestUnreachable = 1;
constexpr uint8_t kIcmp6PacketTooBig = 2;

using enum TUnreachable;

// IPv4 destination-unreachable codes 0 to 15 (RFC 792, 1122, 1812). Source route failed
// (5) and source host isolated (8) say nothing about the destination; the TOS codes
// (11, 12) are the network and host ones for a service type; the precedence ones (14,
// 15) are a router's policy like the prohibitions (9, 10, 13).
constexpr std::array<TUnreachable, 16> kV4Codes = {
    Network,    Host,       Protocol, Port, FragmentationNeeded, Other,      Network,   Host, Other,
    Prohibited, Prohibited, Network,  Host, Prohibited,          Prohibited, Prohibited};

// IPv6 destination-unreachable codes 0 to 6 (RFC 4443). Beyond the source address's
// scope (2) is neither the network's nor the host's fault; source policy (5) and
// reject route (6) are a router's policy.
constexpr std::array<TUnreachable, 7> kV6Codes = {Network, Prohibited, Other,     Host,
                                                  Port,    Prohibited, Prohibited};

}  // namespace

TUnreachable UnreachableOf(TAddrType Family, uint8_t Type, uint8_t Code) {
  if (Family == atIPv6) {
    if (Type == kIcmp6PacketTooBig)
      return FragmentationNeeded;
    if (Type == kIcmp6DestUnreachable && Code < kV6Codes.size())
      return kV6Codes[Code];
    return Other;
  }
  if (Type == kIcmp4DestUnreachable && Code < kV4Codes.size())
    return kV4Codes[Code];
  return Other;
}

std::string_view UnreachableMark(TUnreachable Kind) {
  switch (Kind) {
    case None:
      return {};
    case Network:
      return "!N";
    case Host:
      return "!H";
    case Protocol:
      return "!P";
    case Port:
      return "!U";
    case Prohibited:
      return "!X";
    case FragmentationNeeded:
      return "!F";
    case Other:
      break;
  }
  return "!?";
}

std::string_view UnreachableName(TUnreachable Kind) {
  switch (Kind) {
    case None:
      return {};
    case Network:
      return "network";
    case Host:
      return "host";
    case Protocol:
      return "protocol";
    case Port:
      return "port";
    case Prohibited:
      return "prohibited";
    case FragmentationNeeded:
      return "fragmentation-needed";
    case Other:
      break;
  }
  return "other";
}

}  // namespace orbitrace
