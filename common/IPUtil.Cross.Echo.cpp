#include "IPUtil.Cross.h"

#include "IPUtil.Linux.h"

namespace orbitrace {

namespace {
// Hops enough for any destination; the shortcuts ask whether it answers, not where.
constexpr uint8_t ShortcutTTL = 64;
}  // namespace

bool TCustomPing::SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint32_t& RTT) {
  TIPAddr source;
  return SendEcho(IPAddr, TimeOut, ShortcutTTL, RTT, source) == prSuccess;
}

bool TIPAddr::SendEcho(uint32_t Timeout, uint32_t& RTT) const {
  TPlatformPing ping;
  return ping.SendEcho(*this, Timeout, RTT);
}

bool TIPAddr::SendEcho(uint32_t Timeout) const {
  uint32_t rtt = 0;
  return SendEcho(Timeout, rtt);
}

}  // namespace orbitrace
