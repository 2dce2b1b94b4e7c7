#pragma once

// Where the geolocation and static map services are: two base URLs (scheme, host,
// optional port, no path) to which the fixed service paths (ServicePaths.h) are appended.

#include "ServicePaths.h"

#include <string>

namespace orbitrace {

inline constexpr const char* kGeoUrlVariable = "ORBITRACE_GEO_URL";
inline constexpr const char* kMapUrlVariable = "ORBITRACE_MAP_URL";

struct TServiceEndpoints {
  std::string GeoBaseUrl;  // e.g. "https://geo.example.net:8443"
  std::string MapBaseUrl;
};

// Throws std::invalid_argument, naming the setting, unless Url is http:// or https://
// followed by a host (and port) and nothing else; a single trailing '/' is dropped.
std::string CheckBaseUrl(const std::string& Setting, const std::string& Url);

// The two settings from the environment, each checked; an unset one stays empty, for
// the program to fill with its own local service.
TServiceEndpoints EndpointsFromEnvironment();

// The endpoints that new worker threads take; set once by the program at start-up.
TServiceEndpoints ServiceEndpoints();
void SetServiceEndpoints(const TServiceEndpoints& Value);

}  // namespace orbitrace
