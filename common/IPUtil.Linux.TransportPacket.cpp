#include "IPUtil.Linux.TransportPacket.h"

#include "IPUtil.Unreachable.h"

#include <algorithm>
#include <cstring>

namespace orbitrace {

namespace {

constexpr uint8_t kIcmp4DestUnreachable = 3;
constexpr uint8_t kIcmp4TimeExceeded = 11;
constexpr uint8_t kIcmp4PortUnreachable = 3;
constexpr uint8_t kIcmp6DestUnreachable = 1;
constexpr uint8_t kIcmp6TimeExceeded = 3;
constexpr uint8_t kIcmp6PortUnreachable = 4;
constexpr uint8_t kTimeExceededInTransit = 0;  // code of both families

constexpr size_t kNumberSize = 4;  // the number and the word that sets the checksum
// Recognises our payloads in a quote; any bytes would do.
constexpr std::array<uint8_t, kUdpProbePayloadSize - kNumberSize> kPayloadTag = {
    0x6F, 0x72, 0x62, 0x74, 0x2D, 0x70, 0x72, 0x6F, 0x62, 0x65, 0x00, 0x01};

constexpr uint8_t kUdpProtocol = 17;
constexpr size_t kUdpHeaderSize = 8;
constexpr size_t kIcmpHeaderSize = 8;  // both families
constexpr size_t kIPv4MinHeaderSize = 20;
constexpr size_t kIPv6HeaderSize = 40;

uint16_t Word(std::span<const uint8_t> Bytes, size_t At) {
  return static_cast<uint16_t>(Bytes[At] << 8 | Bytes[At + 1]);
}

// Ones'-complement addition, folded to 16 bits.
uint16_t Add(uint16_t A, uint16_t B) {
  const uint32_t Sum = uint32_t{A} + B;
  return static_cast<uint16_t>((Sum & 0xFFFF) + (Sum >> 16));
}

uint16_t SumOf(std::span<const uint8_t> Bytes) {
  uint16_t Sum = 0;
  for (size_t I = 0; I < Bytes.size(); I += 2)
    Sum = Add(Sum, static_cast<uint16_t>(Bytes[I] << 8 | (I + 1 < Bytes.size() ? Bytes[I + 1] : 0)));
  return Sum;
}

uint16_t SumOf(const TIPAddr& Address) {
  if (Address.Ver == atIPv6)
    return SumOf(std::span<const uint8_t>(Address.V6Addr.Byte, 16));
  std::array<uint8_t, 4> Bytes;
  std::memcpy(Bytes.data(), &Address.V4Addr, 4);  // in network order
  return SumOf(Bytes);
}

// The sum of the pseudo-header and the UDP header (its checksum field 0) of a datagram
// of PayloadSize bytes: the same in both families, as long fields add up alike.
uint16_t HeadersSum(const TUdpFlowEnds& Flow, size_t PayloadSize) {
  const auto Length = static_cast<uint16_t>(kUdpHeaderSize + PayloadSize);
  uint16_t Sum = Add(SumOf(Flow.Source), SumOf(Flow.Dest));
  Sum = Add(Sum, kUdpProtocol);
  Sum = Add(Sum, Length);  // the pseudo-header's length
  Sum = Add(Sum, Flow.SourcePort);
  Sum = Add(Sum, Flow.DestPort);
  return Add(Sum, Length);  // the UDP header's
}

TIPAddr AddressAt(TAddrType Family, std::span<const uint8_t> Bytes, size_t At) {
  if (Family == atIPv6) {
    TIn6_addr Address;
    std::memcpy(Address.Byte, &Bytes[At], 16);
    return TIPAddr::Create(Address);
  }
  uint32_t Address = 0;
  std::memcpy(&Address, &Bytes[At], 4);
  return TIPAddr::Create(Address);
}

}  // namespace

TUdpProbePayload BuildUdpProbePayload(const TUdpFlowEnds& Flow, uint16_t Number) {
  TUdpProbePayload Payload{};
  Payload[0] = static_cast<uint8_t>(Number >> 8);
  Payload[1] = static_cast<uint8_t>(Number);
  std::copy(kPayloadTag.begin(), kPayloadTag.end(), Payload.begin() + kNumberSize);
  // The checksum is the complement of the whole sum, so the sum must come to ~Number:
  // the word makes up what the rest leaves. Number is never 0 or 0xFFFF, so the sum is
  // neither of the two zeros of ones'-complement arithmetic and comes out exact.
  const uint16_t Rest = Add(HeadersSum(Flow, Payload.size()), SumOf(Payload));
  const uint16_t Setter = Add(static_cast<uint16_t>(~Number), static_cast<uint16_t>(~Rest));
  Payload[2] = static_cast<uint8_t>(Setter >> 8);
  Payload[3] = static_cast<uint8_t>(Setter);
  return Payload;
}

uint16_t UdpChecksum(const TUdpFlowEnds& Flow, std::span<const uint8_t> Payload) {
  const auto Checksum = static_cast<uint16_t>(~Add(HeadersSum(Flow, Payload.size()), SumOf(Payload)));
  return Checksum == 0 ? 0xFFFF : Checksum;  // 0 would mean "no checksum"
}

std::optional<uint16_t> ParseUdpProbeNumber(std::span<const uint8_t> Quoted) {
  if (Quoted.size() < kNumberSize)
    return std::nullopt;
  const uint16_t Number = Word(Quoted, 0);
  if (Number < kMinUdpProbeNumber || Number > kMaxUdpProbeNumber)
    return std::nullopt;
  // What the quote holds of the tag must match; a truncated one is still ours.
  const size_t TagBytes = std::min(Quoted.size() - kNumberSize, kPayloadTag.size());
  if (!std::equal(kPayloadTag.begin(), kPayloadTag.begin() + static_cast<std::ptrdiff_t>(TagBytes),
                  Quoted.begin() + kNumberSize))
    return std::nullopt;
  return Number;
}

std::optional<TRawUdpReport> ParseRawUdpReport(TAddrType Family, std::span<const uint8_t> Message) {
  const bool V6 = Family == atIPv6;
  size_t Icmp = 0;
  if (!V6) {
    if (Message.size() < kIPv4MinHeaderSize || Message[0] >> 4 != 4)
      return std::nullopt;
    Icmp = static_cast<size_t>(Message[0] & 0x0F) * 4;
    if (Icmp < kIPv4MinHeaderSize)
      return std::nullopt;
  }
  if (Message.size() < Icmp + kIcmpHeaderSize)
    return std::nullopt;
  TRawUdpReport Report;
  Report.Type = Message[Icmp];
  Report.Code = Message[Icmp + 1];
  const uint8_t TimeExceeded = V6 ? kIcmp6TimeExceeded : kIcmp4TimeExceeded;
  const uint8_t Unreachable = V6 ? kIcmp6DestUnreachable : kIcmp4DestUnreachable;
  if (Report.Type != TimeExceeded && Report.Type != Unreachable)
    return std::nullopt;

  const size_t Quoted = Icmp + kIcmpHeaderSize;
  size_t QuotedHeaderSize = kIPv6HeaderSize;
  if (V6) {
    // A quoted datagram with extension headers is not one of our probes.
    if (Message.size() < Quoted + kIPv6HeaderSize || Message[Quoted] >> 4 != 6 ||
        Message[Quoted + 6] != kUdpProtocol)
      return std::nullopt;
    Report.Flow.Source = AddressAt(Family, Message, Quoted + 8);
    Report.Flow.Dest = AddressAt(Family, Message, Quoted + 24);
  } else {
    if (Message.size() < Quoted + kIPv4MinHeaderSize || Message[Quoted] >> 4 != 4 ||
        Message[Quoted + 9] != kUdpProtocol)
      return std::nullopt;
    QuotedHeaderSize = static_cast<size_t>(Message[Quoted] & 0x0F) * 4;
    if (QuotedHeaderSize < kIPv4MinHeaderSize)
      return std::nullopt;
    Report.Flow.Source = AddressAt(Family, Message, Quoted + 12);
    Report.Flow.Dest = AddressAt(Family, Message, Quoted + 16);
  }
  const size_t Udp = Quoted + QuotedHeaderSize;
  if (Message.size() < Udp + kUdpHeaderSize)
    return std::nullopt;
  Report.Flow.SourcePort = Word(Message, Udp);
  Report.Flow.DestPort = Word(Message, Udp + 2);
  Report.Checksum = Word(Message, Udp + 6);
  return Report;
}

bool ArrivedBefore(const timespec& Arrival, const timespec& Sent) {
  if (Arrival.tv_sec != Sent.tv_sec)
    return Arrival.tv_sec < Sent.tv_sec;
  return Arrival.tv_nsec < Sent.tv_nsec;
}

TPingResult ClassifyTransportReport(TAddrType Family, uint8_t Type, uint8_t Code, bool FromDestination) {
  const bool V6 = Family == atIPv6;
  const uint8_t TimeExceeded = V6 ? kIcmp6TimeExceeded : kIcmp4TimeExceeded;
  const uint8_t Unreachable = V6 ? kIcmp6DestUnreachable : kIcmp4DestUnreachable;
  const uint8_t PortUnreachable = V6 ? kIcmp6PortUnreachable : kIcmp4PortUnreachable;
  if (Type == TimeExceeded && Code == kTimeExceededInTransit)
    return prExpired;
  if (Type == Unreachable && Code == PortUnreachable && FromDestination)
    return prSuccess;
  return prOther;
}

TFlowAnswer TransportReportAnswer(TAddrType Family, uint8_t Type, uint8_t Code, const TIPAddr& Sender,
                                  bool FromDestination, uint32_t RttUs) {
  const TPingResult Result = ClassifyTransportReport(Family, Type, Code, FromDestination);
  return {Result, RttUs, Sender, Result == prOther ? UnreachableOf(Family, Type, Code) : TUnreachable::None};
}

}  // namespace orbitrace
