// Hardware address text must convert or fail cleanly, whatever the bytes.
#include "IPUtil.Cross.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  THWAddr addr;
  const bool ok = TryStrToHWAddr(text, addr);
  // StrToHWAddr starts from zero; TryStrToHWAddr on a zero value must agree with it.
  if (StrToHWAddr(text) != addr) std::abort();
  (void)ok;
  return 0;
}
