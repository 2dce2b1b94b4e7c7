// Payloads quoted back in reports are outside data: reading a probe number from any
// bytes must stay inside them, and a number read must be one a payload carries.

#include "IPUtil.Linux.TransportPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace orbitrace;
  const std::span<const uint8_t> Quoted(Data, Size);
  if (const auto Number = ParseUdpProbeNumber(Quoted)) {
    const TUdpProbePayload Payload = BuildUdpProbePayload(*Number);
    for (size_t I = 0; I < 4; ++I)
      if (Quoted[I] != Payload[I])
        std::abort();
  }
  for (const TAddrType Family : {atIPv4, atIPv6})
    if (ClassifyTransportReport(Family, Size > 0 ? Data[0] : 0, Size > 1 ? Data[1] : 0, Size % 2 == 0) >
        prOther)
      std::abort();
  return 0;
}
