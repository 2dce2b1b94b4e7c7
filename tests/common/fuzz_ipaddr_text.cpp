// Address text from anywhere (the input field, replies) must never crash the parser.
#include "IPUtil.Cross.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const bool v4 = IsIPv4Addr(text);
  const bool v6 = IsIPv6Addr(text);
  try {
    const TIPAddr addr = TIPAddr::Create(text);
    const std::string printed = addr.ToString();
    // What parses as an address prints as one that parses back to the same value.
    if ((v4 && addr.Ver == atIPv4) || (v6 && addr.Ver == atIPv6)) {
      if (!(TIPAddr::Create(printed) == addr)) std::abort();
    }
  } catch (const EConvertError&) {
    if (text.find(':') != std::string::npos || text.find('.') != std::string::npos) std::abort();
  }
  return 0;
}
