// The places index file comes from the set-up's awk run over outside data: whatever it
// holds, loading either gives an index that answers or throws EPlaceIndexError.
#include "Places.NameHints.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  try {
    const auto Index = TPlaceIndex::FromText(Text, "fuzz");
    // What loaded must answer too: the codes and names of the lines it read.
    for (const char* Name : {"be1.cr1.fra01.example.net", "ae-3.r23.stocse01.se.bb.example.net",
                             "ae-2.ear1.paris1.example.net", "ffm-bb2-link.ip.example.net"})
      if (const auto Hint = Index->Hint(Name); Hint && Hint->Places.empty())
        __builtin_trap();
  } catch (const EPlaceIndexError&) {
  }
  return 0;
}
