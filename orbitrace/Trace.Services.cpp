#include "Trace.Services.h"

#include <stdexcept>
#include <string>

namespace orbitrace {

TServiceHandle ResolveServiceEndpoints() {
  if (auto endpoints = EndpointsFromEnvironment()) return TServiceHandle{*endpoints, nullptr};
  throw std::runtime_error(std::string("No geolocation and map services: set ") + GeoUrlVariable +
                           " and " + MapUrlVariable +
                           " to their base URLs (e.g. https://geo.example.net:8443)");
}

}  // namespace orbitrace
