// Hardware address text must convert or fail cleanly, whatever the bytes.
#include "IPUtil.Cross.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  THWAddr Addr;
  if (!TryStrToHWAddr(Text, Addr))
    return 0;
  // What converts prints back in both written forms, the separated and the twelve
  // digits, and each of them converts to the same bytes again.
  const THWBytes& B = Addr.Bytes();
  char Dashed[18], Plain[13];
  std::snprintf(Dashed, sizeof Dashed, "%02X-%02X-%02X-%02X-%02X-%02X", B[0], B[1], B[2], B[3], B[4], B[5]);
  std::snprintf(Plain, sizeof Plain, "%02x%02x%02x%02x%02x%02x", B[0], B[1], B[2], B[3], B[4], B[5]);
  for (const char* Form : {Dashed, Plain}) {
    THWAddr Again = kBroadcastHWAddr;
    if (!TryStrToHWAddr(Form, Again) || Again != Addr)
      std::abort();
  }
  return 0;
}
