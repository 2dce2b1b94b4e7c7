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

// The two URLs from ORBITRACE_GEO_URL and ORBITRACE_MAP_URL. Without them there are no
// services to use yet, and this throws std::runtime_error saying what to set; it is
// the one place that would start local services instead.
TServiceHandle ResolveServiceEndpoints();

}  // namespace orbitrace
