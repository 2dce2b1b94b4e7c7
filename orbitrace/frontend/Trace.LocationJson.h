#pragma once

// A hop's "location" member as both JSON reports write it.

#include "Core.Routing.Records.h"

#include <nlohmann/json.hpp>

namespace orbitrace {

// Null when there is no entry (Location null) or the entry is blank; otherwise the
// place, its coordinates and "as": {"number", "organization"} (null when the network is
// not known), then "source" ("database" or "name": where the place came from) and
// "accuracy_km" (null when not said). A place from a name carries "database_place", the
// database's answer (null when it had none); a name that gave a hint carries
// "name_hint": {"code", "kind", "city", "country_code", "lat", "lon", "rejected"}, the
// last null when the hint gave the place, otherwise why the route's times refused it.
nlohmann::ordered_json LocationJson(const TLocationItem* Location);

}  // namespace orbitrace
