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

// The two ends of a UDP flow: what a UDP checksum covers besides the datagram.
struct TUdpFlowEnds {
  TIPAddr Source;
  uint16_t SourcePort = 0;
  TIPAddr Dest;
  uint16_t DestPort = 0;
};

// A UDP probe's payload: its number, a word that sets the checksum, then fixed bytes.
// The probe's UDP checksum is its number, so that a report quoting no more than the UDP
// header still names the probe, while the ports (all that balancers hash) stay the same
// for every probe of a flow.
inline constexpr size_t kUdpProbePayloadSize = 16;
using TUdpProbePayload = std::array<uint8_t, kUdpProbePayloadSize>;

// Probe numbers: a checksum of 0 on the wire means "none" and 0xFFFF stands for a
// computed 0, so neither can name a probe.
inline constexpr uint16_t kMinUdpProbeNumber = 1;
inline constexpr uint16_t kMaxUdpProbeNumber = 0xFFFE;

// The payload of probe Number on Flow, whose UDP checksum is Number.
TUdpProbePayload BuildUdpProbePayload(const TUdpFlowEnds& Flow, uint16_t Number);

// The UDP checksum of Payload sent on Flow, as it goes on the wire (RFC 768, RFC 8200).
uint16_t UdpChecksum(const TUdpFlowEnds& Flow, std::span<const uint8_t> Payload);

// The number a payload quoted back by a report carries, or nothing when the quote is
// too short to hold it or is not one of ours (a router may quote as little as the
// UDP header, which leaves no payload at all).
std::optional<uint16_t> ParseUdpProbeNumber(std::span<const uint8_t> Quoted);

// What an ICMP or ICMPv6 error says of the UDP datagram it quotes, read off a raw socket:
// the quoted IP header's addresses and the UDP header, which is all that a router must
// quote (RFC 792).
struct TRawUdpReport {
  uint8_t Type = 0;
  uint8_t Code = 0;
  TUdpFlowEnds Flow;
  uint16_t Checksum = 0;
};

// Reads Message (IPv4: the IP packet, as a raw ICMP socket gives it; IPv6: the ICMPv6
// message, without its IP header). Nothing unless it is a time-exceeded or unreachable
// report quoting a UDP datagram's whole header; every length is checked.
std::optional<TRawUdpReport> ParseRawUdpReport(TAddrType Family, std::span<const uint8_t> Message);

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
