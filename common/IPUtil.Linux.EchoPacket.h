#pragma once

// Echo requests and the answers to them as bytes: building a request, and deciding
// whether a received ICMP/ICMPv6 message answers it and how. No sockets here, so the
// matching rules can be tested and fuzzed on their own.

#include "IPUtil.Cross.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orbitrace {

// The 32 data bytes every request carries.
inline constexpr std::array<uint8_t, 32> kEchoData = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                                                      'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
                                                      'w', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
inline constexpr size_t kIcmpHeaderSize = 8;
inline constexpr size_t kEchoRequestSize = kIcmpHeaderSize + kEchoData.size();
// One received message never needs more; longer ones are truncated by the kernel.
inline constexpr size_t kReplyBufferSize = 4096;

// Identifier and sequence of one request, in host order. With a datagram socket the
// kernel puts its own identifier (the socket's port) on the wire.
struct TEchoId {
  uint16_t Ident;
  uint16_t Sequence;
};

using TEchoRequest = std::array<uint8_t, kEchoRequestSize>;

// An echo request of the family. The IPv4 checksum is filled in; for ICMPv6 the
// kernel computes it (it needs the addresses).
TEchoRequest BuildEchoRequest(TAddrType Family, TEchoId Id);

// How a received message is framed.
enum TEchoFraming : uint8_t {
  efICMP,        // starts at the ICMP/ICMPv6 header (datagram sockets, raw ICMPv6)
  efIPv4Header,  // starts at the IPv4 header (raw ICMP sockets)
};

// What one received message means for the request Id sent to Dest: prNone when it is
// not about that request (other traffic, truncated or malformed), otherwise the result
// its type and code give. For a prOther result, Unreachable (when given) receives the
// report's kind (UnreachableOf); it is left alone otherwise.
TPingResult ClassifyMessage(TAddrType Family, TEchoFraming Framing, std::span<const uint8_t> Message,
                            TEchoId Id, const TIPAddr& Dest, TUnreachable* Unreachable = nullptr);

// The result an error report of Type and Code gives, for an error that the kernel has
// already matched to the socket (datagram error queue). Quoted is the request as the
// report quotes it, ICMP header first; its sequence must be Id's.
TPingResult ClassifyQueuedError(TAddrType Family, uint8_t Type, uint8_t Code, std::span<const uint8_t> Quoted,
                                TEchoId Id);

// The result an ICMP/ICMPv6 type and code give when they are about our request.
TPingResult ResultOfReport(TAddrType Family, uint8_t Type, uint8_t Code);

}  // namespace orbitrace
