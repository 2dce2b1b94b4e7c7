#include "IPUtil.Cross.h"

#include "IPUtil.Linux.h"

namespace orbitrace {

namespace {
// Hops enough for any destination; the shortcuts ask whether it answers, not where.
constexpr uint8_t kShortcutTTL = 64;
}  // namespace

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
