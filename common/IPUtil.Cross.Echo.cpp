#include "IPUtil.Cross.h"

#include "IPUtil.Linux.h"

#include <cstdint>

namespace orbitrace {

namespace {
// Hops enough for any destination; the shortcuts ask whether it answers, not where.
constexpr uint8_t kShortcutTTL = 64;
// The longest time in milliseconds whose microseconds fit the 32 bits of an RTT.
constexpr uint32_t kMaxRttMs = UINT32_MAX / 1000;
}  // namespace

TPingResult TCustomPing::SendEchoUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RttUs,
                                    TIPAddr& Source) {
  uint32_t Rtt = 0;
  const TPingResult Result = SendEcho(IPAddr, TimeOut, TTL, Rtt, Source);
  if (Result != prNone)
    RttUs = Rtt > kMaxRttMs ? UINT32_MAX : Rtt * 1000;
  return Result;
}

void TCustomPing::SendFlowsUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL,
                              std::span<TFlowAnswer> Answers) {
  // SendEchoUs gives no report's type and code, so an unreachable is only known as one.
  for (TFlowAnswer& Answer : Answers) {
    Answer.Result = SendEchoUs(IPAddr, TimeOut, TTL, Answer.RttUs, Answer.Source);
    Answer.Unreachable = Answer.Result == prOther ? TUnreachable::Other : TUnreachable::None;
  }
}

bool TCustomPing::SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint32_t& RTT) {
  TIPAddr Source;
  return SendEcho(IPAddr, TimeOut, kShortcutTTL, RTT, Source) == prSuccess;
}

bool TIPAddr::SendEcho(uint32_t Timeout, uint32_t& RTT) const {
  TPlatformPing Ping;
  return Ping.SendEcho(*this, Timeout, RTT);
}

bool TIPAddr::SendEcho(uint32_t Timeout) const {
  uint32_t Rtt = 0;
  return SendEcho(Timeout, Rtt);
}

}  // namespace orbitrace
