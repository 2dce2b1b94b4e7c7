// Payloads and whole reports quoted back by routers are outside data: reading a probe
// number or a quoted UDP header from any bytes must stay inside them, and a number read
// must be one a payload carries, as its checksum.

#include "IPUtil.Linux.TransportPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace orbitrace;
  const std::span<const uint8_t> Quoted(Data, Size);
  if (const auto Number = ParseUdpProbeNumber(Quoted)) {
    const TUdpFlowEnds Flow{TIPAddr::Create(std::string("192.0.2.1")), 40000,
                            TIPAddr::Create(std::string("203.0.113.10")), 33434};
    const TUdpProbePayload Payload = BuildUdpProbePayload(Flow, *Number);
    if (Quoted[0] != Payload[0] || Quoted[1] != Payload[1] || UdpChecksum(Flow, Payload) != *Number)
      std::abort();
  }
  for (const TAddrType Family : {atIPv4, atIPv6}) {
    if (ClassifyTransportReport(Family, Size > 0 ? Data[0] : 0, Size > 1 ? Data[1] : 0, Size % 2 == 0) >
        prOther)
      std::abort();
    // The least a report can be: ICMPv6 8 + IPv6 40 + UDP 8; IPv4 20 + 8 + 20 + 8.
    if (const auto Report = ParseRawUdpReport(Family, Quoted))
      if (Size < 56u || Report->Flow.Source.Ver != Family)
        std::abort();
  }
  return 0;
}
