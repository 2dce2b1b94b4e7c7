/*
 * Builds ICMP and ICMPv6 echo requests and decides what a received message means for one request,
 * named by its identifier and sequence (TEchoId). ClassifyMessage takes a message as read, with or
 * without an IPv4 header as Framing says, and accepts a reply carrying our identity or an error
 * report whose quoted packet is our request to Dest. ClassifyQueuedError judges a report whose
 * type, code and quoted echo header the caller has already separated. Both map type and code
 * through ResultOfReport; anything not ours gives prNone.
 */
#include "IPUtil.Linux.EchoPacket.h"

#include "IPUtil.Unreachable.h"

#include <cstring>

namespace orbitrace {

namespace {

// ICMP and ICMPv6 message types this service sends or understands.
constexpr uint8_t kIcmp4EchoReply = 0;
constexpr uint8_t kIcmp4DestUnreachable = 3;
constexpr uint8_t kIcmp4SourceQuench = 4;
constexpr uint8_t kIcmp4EchoRequest = 8;
constexpr uint8_t kIcmp4TimeExceeded = 11;
constexpr uint8_t kIcmp4ParamProblem = 12;
constexpr uint8_t kIcmp6TimeExceeded = 3;
constexpr uint8_t kIcmp6EchoRequest = 128;
constexpr uint8_t kIcmp6EchoReply = 129;
constexpr uint8_t kIcmp6FirstInformational = 128;  // types below are error reports
constexpr uint8_t kTimeExceededInTransit = 0;      // code of both families

constexpr size_t kIpv4MinHeader = 20;
constexpr size_t kIpv6Header = 40;
constexpr size_t kIpv6NextHeaderOffset = 6;
constexpr size_t kIpv6DestOffset = 24;
constexpr uint8_t kProtoIcmp = 1;
constexpr uint8_t kProtoIcmp6 = 58;

// Network byte order; the caller must make sure Offset + 1 lies inside Bytes.
uint16_t ReadBE16(std::span<const uint8_t> Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes[Offset] << 8 | Bytes[Offset + 1]);
}

// Bytes 4 and 5 are the identifier, 6 and 7 the sequence; each caller tests the size against
// kIcmpHeaderSize first.
bool SameEcho(std::span<const uint8_t> Icmp, TEchoId Id) {
  return ReadBE16(Icmp, 4) == Id.Ident && ReadBE16(Icmp, 6) == Id.Sequence;
}

// Whether Bytes starts with a sound IPv4 header; its length goes to HeaderSize.
bool ParseIPv4Header(std::span<const uint8_t> Bytes, size_t& HeaderSize) {
  if (Bytes.size() < kIpv4MinHeader || (Bytes[0] >> 4) != 4)
    return false;
  // The low nibble counts 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24 with options; fewer
  // than 20, or more than the packet holds, is rejected.
  HeaderSize = static_cast<size_t>(Bytes[0] & 0x0F) * 4;
  return HeaderSize >= kIpv4MinHeader && HeaderSize <= Bytes.size();
}

// Does the packet quoted in an IPv4 error report carry our request to Dest?
bool QuotesOurRequestV4(std::span<const uint8_t> Quoted, TEchoId Id, const TIPAddr& Dest) {
  size_t HeaderSize = 0;
  if (!ParseIPv4Header(Quoted, HeaderSize))
    return false;
  // Byte 9 is the protocol and bytes 16 to 19 the destination, compared raw since V4Addr is in
  // network order.
  if (Quoted[9] != kProtoIcmp || std::memcmp(&Quoted[16], &Dest.V4Addr, 4) != 0)
    return false;
  // RFC 792 routers quote only 8 bytes past the header: exactly the echo header.
  std::span<const uint8_t> Echo = Quoted.subspan(HeaderSize);
  return Echo.size() >= kIcmpHeaderSize && Echo[0] == kIcmp4EchoRequest && SameEcho(Echo, Id);
}

bool QuotesOurRequestV6(std::span<const uint8_t> Quoted, TEchoId Id, const TIPAddr& Dest) {
  if (Quoted.size() < kIpv6Header || (Quoted[0] >> 4) != 6)
    return false;
  // We send no extension headers, so ours has the echo right after the fixed header.
  if (Quoted[kIpv6NextHeaderOffset] != kProtoIcmp6)
    return false;
  // Bytes 24 to 39 of the fixed header hold the destination.
  if (std::memcmp(&Quoted[kIpv6DestOffset], Dest.V6Addr.Byte, 16) != 0)
    return false;
  std::span<const uint8_t> Echo = Quoted.subspan(kIpv6Header);
  return Echo.size() >= kIcmpHeaderSize && Echo[0] == kIcmp6EchoRequest && SameEcho(Echo, Id);
}

bool IsErrorReportV4(uint8_t Type) {
  return Type == kIcmp4DestUnreachable || Type == kIcmp4SourceQuench || Type == kIcmp4TimeExceeded ||
         Type == kIcmp4ParamProblem;
}

// Ones' complement sum of big-endian 16-bit words, an odd last byte padded as the high byte. Type
// 8 with all else zero sums to 0x0800 and gives 0xF7FF.
uint16_t InternetChecksum(std::span<const uint8_t> Bytes) {
  uint32_t Sum = 0;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2)
    Sum += ReadBE16(Bytes, I);
  if (Bytes.size() % 2 != 0)
    Sum += static_cast<uint32_t>(Bytes.back()) << 8;
  // Folds carries back in: 0x1FFFE becomes 0xFFFF.
  while (Sum >> 16)
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<uint16_t>(~Sum);
}

}  // namespace

TEchoRequest BuildEchoRequest(TAddrType Family, TEchoId Id) {
  // Zero-filled, so code and checksum bytes are 0 while the checksum is summed.
  TEchoRequest Request{};
  Request[0] = Family == atIPv6 ? kIcmp6EchoRequest : kIcmp4EchoRequest;
  Request[4] = static_cast<uint8_t>(Id.Ident >> 8);
  Request[5] = static_cast<uint8_t>(Id.Ident);
  Request[6] = static_cast<uint8_t>(Id.Sequence >> 8);
  Request[7] = static_cast<uint8_t>(Id.Sequence);
  std::memcpy(&Request[kIcmpHeaderSize], kEchoData.data(), kEchoData.size());
  // The ICMPv6 checksum covers a pseudo-header with the source address, which this code does not
  // have; it stays zero here.
  if (Family != atIPv6) {
    const uint16_t Checksum = InternetChecksum(Request);
    Request[2] = static_cast<uint8_t>(Checksum >> 8);
    Request[3] = static_cast<uint8_t>(Checksum);
  }
  return Request;
}

// Only code 0 of time exceeded counts as expired; any other code, such as reassembly time
// exceeded, is prOther.
TPingResult ResultOfReport(TAddrType Family, uint8_t Type, uint8_t Code) {
  if (Family == atIPv6) {
    if (Type == kIcmp6EchoReply)
      return prSuccess;
    if (Type == kIcmp6TimeExceeded && Code == kTimeExceededInTransit)
      return prExpired;
    return prOther;
  }
  if (Type == kIcmp4EchoReply)
    return prSuccess;
  if (Type == kIcmp4TimeExceeded && Code == kTimeExceededInTransit)
    return prExpired;
  return prOther;
}

TPingResult ClassifyMessage(TAddrType Family, TEchoFraming Framing, std::span<const uint8_t> Message,
                            TEchoId Id, const TIPAddr& Dest, TUnreachable* Unreachable) {
  // Only IPv4 messages can arrive with their IP header; it is checked and skipped so Message
  // starts at the ICMP header.
  if (Family == atIPv4 && Framing == efIPv4Header) {
    size_t HeaderSize = 0;
    if (!ParseIPv4Header(Message, HeaderSize) || Message[9] != kProtoIcmp)
      return prNone;
    Message = Message.subspan(HeaderSize);
  }
  if (Message.size() < kIcmpHeaderSize)
    return prNone;
  const uint8_t Type = Message[0];
  const uint8_t Code = Message[1];
  // In an error report the bytes after the ICMP header are the offending packet, from its IP
  // header on.
  std::span<const uint8_t> Quoted = Message.subspan(kIcmpHeaderSize);
  // Unreachable is written only for prOther, so otherwise it keeps the caller's value.
  const auto Report = [&] {
    const TPingResult Result = ResultOfReport(Family, Type, Code);
    if (Result == prOther && Unreachable != nullptr)
      *Unreachable = UnreachableOf(Family, Type, Code);
    return Result;
  };

  if (Family == atIPv6) {
    if (Type == kIcmp6EchoReply)
      return SameEcho(Message, Id) ? prSuccess : prNone;
    // ICMPv6 types below 128 are error reports.
    if (Type < kIcmp6FirstInformational && QuotesOurRequestV6(Quoted, Id, Dest))
      return Report();
    return prNone;
  }
  if (Type == kIcmp4EchoReply)
    return SameEcho(Message, Id) ? prSuccess : prNone;
  if (IsErrorReportV4(Type) && QuotesOurRequestV4(Quoted, Id, Dest))
    return Report();
  return prNone;
}

// Quoted starts at the echo header, not at an IP header, and no destination is compared;
// Unreachable is not set here.
TPingResult ClassifyQueuedError(TAddrType Family, uint8_t Type, uint8_t Code, std::span<const uint8_t> Quoted,
                                TEchoId Id) {
  const uint8_t Request = Family == atIPv6 ? kIcmp6EchoRequest : kIcmp4EchoRequest;
  if (Quoted.size() < kIcmpHeaderSize || Quoted[0] != Request || !SameEcho(Quoted, Id))
    return prNone;
  return ResultOfReport(Family, Type, Code);
}

}  // namespace orbitrace
