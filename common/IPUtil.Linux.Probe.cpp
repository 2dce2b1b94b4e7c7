#include "IPUtil.Linux.EchoSocket.h"
#include "IPUtil.Linux.EchoSocketPool.h"
#include "IPUtil.Linux.TransportProbe.h"
#include "IPUtil.Linux.h"

namespace orbitrace {

std::unique_ptr<TCustomPing> CreatePlatformProbe(const TProbeSpec& Spec) {
  if (Spec.Kind == pkICMP)
    return std::make_unique<TPlatformPing>();
  return std::make_unique<TTransportPing>(Spec);
}

bool IcmpEchoAllowed(TAddrType Family) {
  // Reserved raw sockets serve even while every one of them is lent; opening one here
  // would wait for a lent one to come back.
  if (TEchoSocketPool::Instance().Reserved(Family) > 0)
    return true;
  try {
    const TEchoSocket Socket = TEchoSocket::Open(Family);
    return true;
  } catch (const EOSError&) {
    return false;
  }
}

}  // namespace orbitrace
