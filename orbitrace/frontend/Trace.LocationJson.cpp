/*
 * Builds the JSON object that both reports write for one hop's location. LocationJson turns a
 * missing or blank entry into null; otherwise it writes the place, the network, where the place
 * came from and its accuracy, in that member order. Helpers in the anonymous namespace shape the
 * parts that may be absent: an accuracy of zero or less, a missing database place, and a hint's
 * rejection each become null.
 */
#include "Trace.LocationJson.h"

namespace orbitrace {

namespace {

// Blank only when every field is zero, empty or absent, the name hint included; a place at 0,0
// that has a country name still prints.
bool IsBlank(const TLocationItem& Location) {
  return Location.Lat() == 0 && Location.Long() == 0 && Location.CityName().empty() &&
         Location.CountryName().empty() && Location.CountryCode().empty() &&
         Location.ContinentName().empty() && Location.ContinentCode().empty() && Location.ASNumber() == 0 &&
         !Location.NameHint();
}

// An accuracy of zero or less was not said, so it is written as null, not as 0.
nlohmann::ordered_json AccuracyJson(double Km) {
  return Km > 0 ? nlohmann::ordered_json(Km) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json DatabasePlaceJson(const std::optional<TDatabasePlace>& Place) {
  if (!Place)
    return nullptr;
  return {{"lat", Place->Lat},
          {"long", Place->Long},
          {"city", Place->CityName},
          {"country", Place->CountryName},
          {"country_code", Place->CountryCode},
          {"accuracy_km", AccuracyJson(Place->AccuracyKm)}};
}

nlohmann::ordered_json NameHintJson(const THintRecord& Hint) {
  // The hint's longitude is written as "lon", unlike the "long" of both place objects; an empty
  // Rejected becomes null, the hint that gave the place.
  return {{"code", Hint.Code},
          {"kind", std::string(HintKindText(Hint.Kind))},
          {"city", Hint.City},
          {"country_code", Hint.CountryCode},
          {"lat", Hint.Lat},
          {"lon", Hint.Long},
          {"rejected",
           Hint.Rejected.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Hint.Rejected)}};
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
  // AS number 0 is read as an unknown network: "as" is null and the organization is not written at
  // all.
  Entry["as"] = Location->ASNumber() == 0
                    ? ojson(nullptr)
                    : ojson{{"number", Location->ASNumber()}, {"organization", Location->ASOrganization()}};
  // Added after the first members, which scripts read as they were.
  const bool FromName = Location->Source() == TPlaceSource::Name;
  Entry["source"] = FromName ? "name" : "database";
  Entry["accuracy_km"] = AccuracyJson(Location->AccuracyKm());
  // Only a place taken from a name carries the database's answer beside it; a database place would
  // only repeat itself.
  if (FromName)
    Entry["database_place"] = DatabasePlaceJson(Location->DatabasePlace());
  if (Location->NameHint())
    Entry["name_hint"] = NameHintJson(*Location->NameHint());
  return Entry;
}

}  // namespace orbitrace
