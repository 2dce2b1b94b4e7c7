#include "IPUtil.Linux.EchoSocket.h"
#include "IPUtil.Linux.h"

#include <stdexcept>

namespace orbitrace {

std::unique_ptr<TCustomPing> CreatePlatformProbe(const TProbeSpec& Spec) {
  if (Spec.Kind == pkICMP)
    return std::make_unique<TPlatformPing>();
  // Replaced by the transport probes.
  throw std::logic_error("UDP and TCP probes are not built yet");
}

bool IcmpEchoAllowed(TAddrType Family) {
  try {
    const TEchoSocket Socket = TEchoSocket::Open(Family);
    return true;
  } catch (const EOSError&) {
    return false;
  }
}

}  // namespace orbitrace
