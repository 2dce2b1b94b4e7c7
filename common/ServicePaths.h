#pragma once

// The request paths of the geolocation and static map services, shared by the clients
// in the engine and the front that serves them, so that the two cannot drift apart.

namespace orbitrace {

inline constexpr const char* GeoPath = "/scripts/orbitrace/getgeo.php";
inline constexpr const char* MapPath = "/maps/api/staticmap";
inline constexpr const char* HealthPath = "/healthz";
inline constexpr const char* MetricsPath = "/metrics";

}  // namespace orbitrace
