// Address text from anywhere (the input field, replies) must never crash the parser.
#include "IPUtil.Cross.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const bool V4 = IsIPv4Addr(Text);
  const bool V6 = IsIPv6Addr(Text);
  try {
    const TIPAddr Addr = TIPAddr::Create(Text);
    const std::string Printed = Addr.ToString();
    // What parses as an address prints as one that parses back to the same value.
    if ((V4 && Addr.Ver == atIPv4) || (V6 && Addr.Ver == atIPv6)) {
      if (!(TIPAddr::Create(Printed) == Addr))
        std::abort();
    }
  } catch (const EConvertError&) {
    if (Text.find(':') != std::string::npos || Text.find('.') != std::string::npos)
      std::abort();
  }
  return 0;
}
