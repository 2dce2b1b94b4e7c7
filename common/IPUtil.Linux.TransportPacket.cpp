#include "IPUtil.Linux.TransportPacket.h"

#include "IPUtil.Unreachable.h"

#include <algorithm>

namespace orbitrace {

namespace {

constexpr uint8_t kIcmp4DestUnreachable = 3;
constexpr uint8_t kIcmp4TimeExceeded = 11;
constexpr uint8_t kIcmp4PortUnreachable = 3;
constexpr uint8_t kIcmp6DestUnreachable = 1;
constexpr uint8_t kIcmp6TimeExceeded = 3;
constexpr uint8_t kIcmp6PortUnreachable = 4;
constexpr uint8_t kTimeExceededInTransit = 0;  // code of both families

constexpr size_t kNumberSize = 4;  // the number and its complement
// Recognises our payloads in a quote; any bytes would do.
constexpr std::array<uint8_t, kUdpProbePayloadSize - kNumberSize> kPayloadTag = {
    0x6F, 0x72, 0x62, 0x74, 0x2D, 0x70, 0x72, 0x6F, 0x62, 0x65, 0x00, 0x01};

}  // namespace

TUdpProbePayload BuildUdpProbePayload(uint16_t Number) {
  const auto Complement = static_cast<uint16_t>(~Number);
  TUdpProbePayload Payload{};
  Payload[0] = static_cast<uint8_t>(Number >> 8);
  Payload[1] = static_cast<uint8_t>(Number);
  Payload[2] = static_cast<uint8_t>(Complement >> 8);
  Payload[3] = static_cast<uint8_t>(Complement);
  std::copy(kPayloadTag.begin(), kPayloadTag.end(), Payload.begin() + kNumberSize);
  return Payload;
}

std::optional<uint16_t> ParseUdpProbeNumber(std::span<const uint8_t> Quoted) {
  if (Quoted.size() < kNumberSize)
    return std::nullopt;
  const auto Number = static_cast<uint16_t>(Quoted[0] << 8 | Quoted[1]);
  const auto Complement = static_cast<uint16_t>(Quoted[2] << 8 | Quoted[3]);
  if (static_cast<uint16_t>(~Number) != Complement)
    return std::nullopt;
  // What the quote holds of the tag must match; a truncated one is still ours.
  const size_t TagBytes = std::min(Quoted.size() - kNumberSize, kPayloadTag.size());
  if (!std::equal(kPayloadTag.begin(), kPayloadTag.begin() + static_cast<std::ptrdiff_t>(TagBytes),
                  Quoted.begin() + kNumberSize))
    return std::nullopt;
  return Number;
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
