// What a user types as the trace's target (a name, an address, a web address) is cut
// down to a host without ever crashing, and the host is always a piece of the text.
#include "Trace.Target.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Host = StripTargetText(Text);
  if (Text.find(Host) == std::string::npos)
    std::abort();
  if (Text.find("://") != std::string::npos) {
    // An authority's host: no path, query, fragment or user information is left.
    if (Host.find_first_of("/?#@") != std::string::npos)
      std::abort();
  } else if (Host.find('/') != std::string::npos) {
    std::abort();  // without a scheme a path comes off
  }
  return 0;
}
