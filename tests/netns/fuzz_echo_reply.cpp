// Received ICMP/ICMPv6 messages are outside data: classifying any bytes, in every
// framing, must stay inside the buffer and give one of the four results.

#include "IPUtil.Linux.EchoPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace orbitrace;
  const std::span<const uint8_t> message(Data, Size);
  const TEchoId id{0x1234, 0x0042};
  const TIPAddr destV4 = TIPAddr::Create(std::string("203.0.113.10"));
  const TIPAddr destV6 = TIPAddr::Create(std::string("2001:db8:113::10"));
  const TPingResult results[] = {
      ClassifyMessage(atIPv4, efIPv4Header, message, id, destV4),
      ClassifyMessage(atIPv4, efICMP, message, id, destV4),
      ClassifyMessage(atIPv6, efICMP, message, id, destV6),
      ClassifyQueuedError(atIPv4, Size > 0 ? Data[0] : 0, Size > 1 ? Data[1] : 0, message, id),
      ClassifyQueuedError(atIPv6, Size > 0 ? Data[0] : 0, Size > 1 ? Data[1] : 0, message, id),
  };
  for (TPingResult result : results)
    if (result > prOther) std::abort();
  return 0;
}
