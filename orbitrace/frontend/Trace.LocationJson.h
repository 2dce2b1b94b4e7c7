#pragma once

// A hop's "location" member as both JSON reports write it.

#include "Core.Routing.Records.h"

#include <nlohmann/json.hpp>

namespace orbitrace {

// Null when there is no entry (Location null) or the entry is blank; otherwise the
// place, its coordinates and "as": {"number", "organization"} (null when the network is
// not known).
nlohmann::ordered_json LocationJson(const TLocationItem* Location);

}  // namespace orbitrace
