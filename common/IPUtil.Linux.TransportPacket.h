#pragma once

// The bytes of UDP and TCP probes and of the reports about them, with no sockets, so
// the numbering and the classification can be tested and fuzzed on their own.

#include "IPUtil.Cross.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

namespace orbitrace {

// A UDP probe's payload: its number, the number's ones' complement, then fixed bytes.
// Number and complement always add up to 0xFFFF, so every payload has the same
// ones'-complement sum and a flow's UDP checksum never changes with the number.
inline constexpr size_t kUdpProbePayloadSize = 16;
using TUdpProbePayload = std::array<uint8_t, kUdpProbePayloadSize>;

TUdpProbePayload BuildUdpProbePayload(uint16_t Number);

// The number a payload quoted back by a report carries, or nothing when the quote is
// too short to hold it or is not one of ours (a router may quote as little as the
// UDP header, which leaves no payload at all).
std::optional<uint16_t> ParseUdpProbeNumber(std::span<const uint8_t> Quoted);

// Whether a kernel arrival stamp is earlier than a send time, both on the real-time
// clock: such a report was queued before the probe existed.
bool ArrivedBefore(const timespec& Arrival, const timespec& Sent);

// What a queued ICMP/ICMPv6 report of Type and Code says about a UDP or TCP probe:
// 1. time exceeded in transit: prExpired (a router on the way);
// 2. port unreachable from the destination itself: prSuccess (the target answered);
// 3. any other report: prOther (unreachable, prohibited, a port closed by a firewall
//    on the way...).
TPingResult ClassifyTransportReport(TAddrType Family, uint8_t Type, uint8_t Code, bool FromDestination);

// The answer such a report from Sender gives a probe timed RttUs: ClassifyTransportReport's
// result, and for prOther the report's kind (UnreachableOf).
TFlowAnswer TransportReportAnswer(TAddrType Family, uint8_t Type, uint8_t Code, const TIPAddr& Sender,
                                  bool FromDestination, uint32_t RttUs);

}  // namespace orbitrace
