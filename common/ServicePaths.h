#pragma once

// The request paths of the geolocation and static map services, shared by the clients
// in the engine and the front that serves them, so that the two cannot drift apart.

namespace orbitrace {

inline constexpr const char* kGeoPath = "/scripts/orbitrace/getgeo.php";
inline constexpr const char* kMapPath = "/maps/api/staticmap";
inline constexpr const char* kHealthPath = "/healthz";
inline constexpr const char* kMetricsPath = "/metrics";

}  // namespace orbitrace
