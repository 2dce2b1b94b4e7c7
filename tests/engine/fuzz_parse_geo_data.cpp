// ParseGeoData on arbitrary replies: it may refuse them or raise its documented errors,
// never crash or read out of bounds, and never keep a point off the earth (which the map
// service would refuse, costing the route its map).
#include "Core.Routing.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TLocationList Locations;
  Locations.Add(TIPAddr::Create("192.0.2.1"), std::make_unique<TLocationItem>());
  Locations.Add(TIPAddr::Create("2001:db8::1"), std::make_unique<TLocationItem>());
  try {
    ParseGeoData(std::string(reinterpret_cast<const char*>(Data), Size), Locations);
  } catch (const EInvalidCast&) {
  } catch (const EConvertError&) {
  } catch (const EListError&) {
  }
  for (const auto& [address, location] : Locations)
    if (!std::isfinite(location->Lat()) || !std::isfinite(location->Long()) ||
        std::fabs(location->Lat()) > 90 || std::fabs(location->Long()) > 180)
      std::abort();
  return 0;
}
