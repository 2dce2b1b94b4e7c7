/*
 * Takes the geolocation and map endpoints from the environment and, only when either is unset,
 * starts the local services and points each unset endpoint at their base URL.
 */
#include "Trace.Services.h"

#include "LocalServices.h"

namespace orbitrace {

TServiceHandle ResolveServiceEndpoints(TMapData Maps) {
  TServiceHandle handle{EndpointsFromEnvironment(), nullptr};
  // Both endpoints set: no local services start and Keeper stays null.
  if (!handle.Endpoints.GeoBaseUrl.empty() && !handle.Endpoints.MapBaseUrl.empty()) return handle;
  std::shared_ptr<TLocalServices> local =
      TLocalServices::Start(DefaultDataDir(), {}, Maps == TMapData::OnFirstRequest);
  const std::string baseUrl = local->BaseUrl();
  if (handle.Endpoints.GeoBaseUrl.empty()) handle.Endpoints.GeoBaseUrl = baseUrl;
  if (handle.Endpoints.MapBaseUrl.empty()) handle.Endpoints.MapBaseUrl = baseUrl;
  // The handle holds the local services, so they stay up as long as the handle does.
  handle.Keeper = std::move(local);
  return handle;
}

}  // namespace orbitrace
