#pragma once

// Where the command-line trace finds its geolocation and map services.

#include "Core.Settings.h"

#include <memory>

namespace orbitrace {

struct TServiceHandle {
  TServiceEndpoints Endpoints;
  // Keeps whatever serves the endpoints alive for as long as the handle lives.
  std::shared_ptr<void> Keeper;
};

// ORBITRACE_GEO_URL and ORBITRACE_MAP_URL where set; for a setting that is not, the
// program's own services, started on a loopback port for as long as the handle lives.
// Throws when a setting is malformed or the local services cannot start.
TServiceHandle ResolveServiceEndpoints();

}  // namespace orbitrace
