#include "Trace.LocationJson.h"

namespace orbitrace {

namespace {

bool IsBlank(const TLocationItem& Location) {
  return Location.Lat() == 0 && Location.Long() == 0 && Location.CityName().empty() &&
         Location.CountryName().empty() && Location.CountryCode().empty() &&
         Location.ContinentName().empty() && Location.ContinentCode().empty() && Location.ASNumber() == 0;
}

}  // namespace

nlohmann::ordered_json LocationJson(const TLocationItem* Location) {
  using ojson = nlohmann::ordered_json;
  if (Location == nullptr || IsBlank(*Location))
    return nullptr;
  ojson Entry = {{"lat", Location->Lat()},
                 {"long", Location->Long()},
                 {"city", Location->CityName()},
                 {"country", Location->CountryName()},
                 {"country_code", Location->CountryCode()},
                 {"continent", Location->ContinentName()},
                 {"continent_code", Location->ContinentCode()}};
  Entry["as"] = Location->ASNumber() == 0
                    ? ojson(nullptr)
                    : ojson{{"number", Location->ASNumber()}, {"organization", Location->ASOrganization()}};
  return Entry;
}

}  // namespace orbitrace
