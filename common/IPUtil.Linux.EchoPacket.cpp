#include "IPUtil.Linux.EchoPacket.h"

#include <cstring>

namespace orbitrace {

namespace {

// ICMP and ICMPv6 message types this service sends or understands.
constexpr uint8_t Icmp4EchoReply = 0;
constexpr uint8_t Icmp4DestUnreachable = 3;
constexpr uint8_t Icmp4SourceQuench = 4;
constexpr uint8_t Icmp4EchoRequest = 8;
constexpr uint8_t Icmp4TimeExceeded = 11;
constexpr uint8_t Icmp4ParamProblem = 12;
constexpr uint8_t Icmp6TimeExceeded = 3;
constexpr uint8_t Icmp6EchoRequest = 128;
constexpr uint8_t Icmp6EchoReply = 129;
constexpr uint8_t Icmp6FirstInformational = 128;  // types below are error reports
constexpr uint8_t TimeExceededInTransit = 0;      // code of both families

constexpr size_t Ipv4MinHeader = 20;
constexpr size_t Ipv6Header = 40;
constexpr size_t Ipv6NextHeaderOffset = 6;
constexpr size_t Ipv6DestOffset = 24;
constexpr uint8_t ProtoIcmp = 1;
constexpr uint8_t ProtoIcmp6 = 58;

uint16_t ReadBE16(std::span<const uint8_t> Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes[Offset] << 8 | Bytes[Offset + 1]);
}

bool SameEcho(std::span<const uint8_t> Icmp, TEchoId Id) {
  return ReadBE16(Icmp, 4) == Id.Ident && ReadBE16(Icmp, 6) == Id.Sequence;
}

// Whether Bytes starts with a sound IPv4 header; its length goes to HeaderSize.
bool ParseIPv4Header(std::span<const uint8_t> Bytes, size_t& HeaderSize) {
  if (Bytes.size() < Ipv4MinHeader || (Bytes[0] >> 4) != 4) return false;
  HeaderSize = static_cast<size_t>(Bytes[0] & 0x0F) * 4;
  return HeaderSize >= Ipv4MinHeader && HeaderSize <= Bytes.size();
}

// Does the packet quoted in an IPv4 error report carry our request to Dest?
bool QuotesOurRequestV4(std::span<const uint8_t> Quoted, TEchoId Id, const TIPAddr& Dest) {
  size_t headerSize = 0;
  if (!ParseIPv4Header(Quoted, headerSize)) return false;
  if (Quoted[9] != ProtoIcmp || std::memcmp(&Quoted[16], &Dest.V4Addr, 4) != 0) return false;
  // RFC 792 routers quote only 8 bytes past the header: exactly the echo header.
  std::span<const uint8_t> echo = Quoted.subspan(headerSize);
  return echo.size() >= IcmpHeaderSize && echo[0] == Icmp4EchoRequest && SameEcho(echo, Id);
}

bool QuotesOurRequestV6(std::span<const uint8_t> Quoted, TEchoId Id, const TIPAddr& Dest) {
  if (Quoted.size() < Ipv6Header || (Quoted[0] >> 4) != 6) return false;
  // We send no extension headers, so ours has the echo right after the fixed header.
  if (Quoted[Ipv6NextHeaderOffset] != ProtoIcmp6) return false;
  if (std::memcmp(&Quoted[Ipv6DestOffset], Dest.V6Addr.Byte, 16) != 0) return false;
  std::span<const uint8_t> echo = Quoted.subspan(Ipv6Header);
  return echo.size() >= IcmpHeaderSize && echo[0] == Icmp6EchoRequest && SameEcho(echo, Id);
}

bool IsErrorReportV4(uint8_t Type) {
  return Type == Icmp4DestUnreachable || Type == Icmp4SourceQuench ||
         Type == Icmp4TimeExceeded || Type == Icmp4ParamProblem;
}

uint16_t InternetChecksum(std::span<const uint8_t> Bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < Bytes.size(); i += 2) sum += ReadBE16(Bytes, i);
  if (Bytes.size() % 2 != 0) sum += static_cast<uint32_t>(Bytes.back()) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

TEchoRequest BuildEchoRequest(TAddrType Family, TEchoId Id) {
  TEchoRequest request{};
  request[0] = Family == atIPv6 ? Icmp6EchoRequest : Icmp4EchoRequest;
  request[4] = static_cast<uint8_t>(Id.Ident >> 8);
  request[5] = static_cast<uint8_t>(Id.Ident);
  request[6] = static_cast<uint8_t>(Id.Sequence >> 8);
  request[7] = static_cast<uint8_t>(Id.Sequence);
  std::memcpy(&request[IcmpHeaderSize], EchoData.data(), EchoData.size());
  if (Family != atIPv6) {
    const uint16_t checksum = InternetChecksum(request);
    request[2] = static_cast<uint8_t>(checksum >> 8);
    request[3] = static_cast<uint8_t>(checksum);
  }
  return request;
}

TPingResult ResultOfReport(TAddrType Family, uint8_t Type, uint8_t Code) {
  if (Family == atIPv6) {
    if (Type == Icmp6EchoReply) return prSuccess;
    if (Type == Icmp6TimeExceeded && Code == TimeExceededInTransit) return prExpired;
    return prOther;
  }
  if (Type == Icmp4EchoReply) return prSuccess;
  if (Type == Icmp4TimeExceeded && Code == TimeExceededInTransit) return prExpired;
  return prOther;
}

TPingResult ClassifyMessage(TAddrType Family, TEchoFraming Framing,
                            std::span<const uint8_t> Message, TEchoId Id, const TIPAddr& Dest) {
  if (Family == atIPv4 && Framing == efIPv4Header) {
    size_t headerSize = 0;
    if (!ParseIPv4Header(Message, headerSize) || Message[9] != ProtoIcmp) return prNone;
    Message = Message.subspan(headerSize);
  }
  if (Message.size() < IcmpHeaderSize) return prNone;
  const uint8_t type = Message[0];
  const uint8_t code = Message[1];
  std::span<const uint8_t> quoted = Message.subspan(IcmpHeaderSize);

  if (Family == atIPv6) {
    if (type == Icmp6EchoReply) return SameEcho(Message, Id) ? prSuccess : prNone;
    if (type < Icmp6FirstInformational && QuotesOurRequestV6(quoted, Id, Dest))
      return ResultOfReport(Family, type, code);
    return prNone;
  }
  if (type == Icmp4EchoReply) return SameEcho(Message, Id) ? prSuccess : prNone;
  if (IsErrorReportV4(type) && QuotesOurRequestV4(quoted, Id, Dest))
    return ResultOfReport(Family, type, code);
  return prNone;
}

TPingResult ClassifyQueuedError(TAddrType Family, uint8_t Type, uint8_t Code,
                                std::span<const uint8_t> Quoted, TEchoId Id) {
  const uint8_t request = Family == atIPv6 ? Icmp6EchoRequest : Icmp4EchoRequest;
  if (Quoted.size() < IcmpHeaderSize || Quoted[0] != request || !SameEcho(Quoted, Id))
    return prNone;
  return ResultOfReport(Family, Type, Code);
}

}  // namespace orbitrace
