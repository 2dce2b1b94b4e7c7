// ParseGeoData on arbitrary replies: it may refuse them or raise its documented errors,
// never crash or read out of bounds.
#include "Core.Routing.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TLocationList locations;
  locations.Add(TIPAddr::Create("192.0.2.1"), std::make_unique<TLocationItem>());
  locations.Add(TIPAddr::Create("2001:db8::1"), std::make_unique<TLocationItem>());
  try {
    ParseGeoData(std::string(reinterpret_cast<const char*>(Data), Size), locations);
  } catch (const EInvalidCast&) {
  } catch (const EConvertError&) {
  } catch (const EListError&) {
  }
  return 0;
}
