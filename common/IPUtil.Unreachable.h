#pragma once

// What a destination-unreachable report (or an IPv6 packet-too-big one) says, as a kind,
// as the short mark printed after a hop's time, and as the name the JSON reports carry.

#include "IPUtil.Cross.h"

#include <cstdint>
#include <string_view>

namespace orbitrace {

// The kind of an ICMP/ICMPv6 report of Type and Code, for a probe it answered with
// prOther: destination unreachable (IPv4 type 3, IPv6 type 1) by its code, IPv6 packet
// too big as FragmentationNeeded, and every other report (an unknown code, a parameter
// problem, a source quench, a reassembly time-out...) Other. Callers decide whether the
// report is prOther; this never returns None.
TUnreachable UnreachableOf(TAddrType Family, uint8_t Type, uint8_t Code);

// The mark after a hop's time: "!N", "!H", "!P" (protocol), "!U" (a port said closed by
// a node that is not the target, since the target's own is an answer), "!X"
// (prohibited), "!F" (fragmentation needed), "!?" for Other (only the kind travels with
// a hop, not the report's type and code, so no number can be shown); empty for None.
std::string_view UnreachableMark(TUnreachable Kind);

// "network", "host", "protocol", "port", "prohibited", "fragmentation-needed",
// "other"; empty for None.
std::string_view UnreachableName(TUnreachable Kind);

}  // namespace orbitrace
