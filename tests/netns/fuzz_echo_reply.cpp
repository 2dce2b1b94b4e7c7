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
  const std::span<const uint8_t> Message(Data, Size);
  const TEchoId Id{0x1234, 0x0042};
  const TIPAddr DestV4 = TIPAddr::Create(std::string("203.0.113.10"));
  const TIPAddr DestV6 = TIPAddr::Create(std::string("2001:db8:113::10"));
  const TPingResult Results[] = {
      ClassifyMessage(atIPv4, efIPv4Header, Message, Id, DestV4),
      ClassifyMessage(atIPv4, efICMP, Message, Id, DestV4),
      ClassifyMessage(atIPv6, efICMP, Message, Id, DestV6),
      ClassifyQueuedError(atIPv4, Size > 0 ? Data[0] : 0, Size > 1 ? Data[1] : 0, Message, Id),
      ClassifyQueuedError(atIPv6, Size > 0 ? Data[0] : 0, Size > 1 ? Data[1] : 0, Message, Id),
  };
  for (TPingResult Result : Results)
    if (Result > prOther)
      std::abort();
  return 0;
}
