// Hardware address text must convert or fail cleanly, whatever the bytes.
#include "IPUtil.Cross.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  THWAddr addr;
  if (!TryStrToHWAddr(text, addr)) return 0;
  // What converts prints back in both written forms, the separated and the twelve
  // digits, and each of them converts to the same bytes again.
  const THWBytes& b = addr.Bytes();
  char dashed[18], plain[13];
  std::snprintf(dashed, sizeof dashed, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  std::snprintf(plain, sizeof plain, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  for (const char* form : {dashed, plain}) {
    THWAddr again = BroadcastHWAddr;
    if (!TryStrToHWAddr(form, again) || again != addr) std::abort();
  }
  return 0;
}
