#pragma once

// Where the command-line trace finds its geolocation and map services.

#include "Core.Settings.h"

#include <memory>
#include <string>

namespace orbitrace {

struct TServiceHandle {
  TServiceEndpoints Endpoints;
  // Keeps whatever serves the endpoints alive for as long as the handle lives.
  std::shared_ptr<void> Keeper;
};

// When the program's own map service reads its data: at once, beside the rest (the
// window, which draws a map after every trace), or when a map is first asked for (a
// run that may never ask for one).
enum class TMapData { Preload, OnFirstRequest };

// ORBITRACE_GEO_URL and ORBITRACE_MAP_URL where set; for a setting that is not, the
// program's own services, started on a loopback port for as long as the handle lives.
// Throws when a setting is malformed or the local services cannot start.
TServiceHandle ResolveServiceEndpoints(TMapData Maps = TMapData::Preload);

// The program's own services, for as long as the returned keeper lives, on
// ListenSocket (already listening on 127.0.0.1, and theirs from here) or, for -1, on a
// free loopback port; BaseUrl is where they answer. Throws when they cannot start.
std::shared_ptr<void> StartLocalServices(TMapData Maps, int ListenSocket, std::string& BaseUrl);

}  // namespace orbitrace
