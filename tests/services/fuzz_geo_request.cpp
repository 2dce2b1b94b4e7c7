// libFuzzer target: any bytes as a geolocation request body. The parser must accept or
// refuse with a 4xx, and what it accepts must keep its limits.

#include "GeoRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Body(reinterpret_cast<const char*>(Data), Size);
  try {
    const auto Request = orbitrace::ParseGeoRequest(Body);
    if (Size > orbitrace::kMaxGeoRequestBytes || Request.Items.size() > orbitrace::kMaxGeoItems ||
        !orbitrace::IsValidUtf8(Body))
      std::abort();
  } catch (const orbitrace::EGeoRequestError& E) {
    if (E.Status() != 400 && E.Status() != 413)
      std::abort();
  }
  return 0;
}
