/*
 * Takes the geolocation and map URLs from the environment and starts the program's own local
 * services only when at least one of them is unset. The returned shared_ptr<void> keeps those
 * services alive.
 */
#include "Trace.Services.h"

#include "LocalServices.h"

namespace orbitrace {

std::shared_ptr<void> StartLocalServices(TMapData Maps, int ListenSocket, std::string& BaseUrl) {
  std::shared_ptr<TLocalServices> Local = TLocalServices::Start(
      {.MapsOnFirstRequest = Maps == TMapData::OnFirstRequest, .ListenSocket = ListenSocket});
  BaseUrl = Local->BaseUrl();
  return Local;
}

TServiceHandle ResolveServiceEndpoints(TMapData Maps) {
  TServiceHandle Handle{EndpointsFromEnvironment(), nullptr};
  // Both URLs set: nothing local starts and Keeper stays null.
  if (!Handle.Endpoints.GeoBaseUrl.empty() && !Handle.Endpoints.MapBaseUrl.empty())
    return Handle;
  std::string BaseUrl;
  Handle.Keeper = StartLocalServices(Maps, -1, BaseUrl);
  // One local server answers both kinds of request, so its base URL fills whichever setting is
  // empty.
  if (Handle.Endpoints.GeoBaseUrl.empty())
    Handle.Endpoints.GeoBaseUrl = BaseUrl;
  if (Handle.Endpoints.MapBaseUrl.empty())
    Handle.Endpoints.MapBaseUrl = BaseUrl;
  return Handle;
}

}  // namespace orbitrace
