#include "Trace.Services.h"

#include "LocalServices.h"

namespace orbitrace {

std::shared_ptr<void> StartLocalServices(TMapData Maps, int ListenSocket, std::string& BaseUrl) {
  std::shared_ptr<TLocalServices> local = TLocalServices::Start(
      {.MapsOnFirstRequest = Maps == TMapData::OnFirstRequest, .ListenSocket = ListenSocket});
  BaseUrl = local->BaseUrl();
  return local;
}

TServiceHandle ResolveServiceEndpoints(TMapData Maps) {
  TServiceHandle handle{EndpointsFromEnvironment(), nullptr};
  if (!handle.Endpoints.GeoBaseUrl.empty() && !handle.Endpoints.MapBaseUrl.empty()) return handle;
  std::string baseUrl;
  handle.Keeper = StartLocalServices(Maps, -1, baseUrl);
  if (handle.Endpoints.GeoBaseUrl.empty()) handle.Endpoints.GeoBaseUrl = baseUrl;
  if (handle.Endpoints.MapBaseUrl.empty()) handle.Endpoints.MapBaseUrl = baseUrl;
  return handle;
}

}  // namespace orbitrace
