#include "Core.Routing.Threads.h"

#include "Core.Http.h"
#include "Core.Routing.Geo.h"
#include "Core.Routing.Map.h"
#include "Core.Routing.Summary.h"
#include "IPUtil.Linux.h"

namespace orbitrace {

namespace {

// The stable name and number of this unit's checks in assertion messages.
constexpr const char* kUnit = "orbitrace/Core.Routing";
constexpr int kHopCountCheck = 318;

constexpr long kHttpOk = 200;

std::string ServiceUrl(const std::string& BaseUrl, const char* Path, const char* Service) {
  if (BaseUrl.empty())
    throw EHttpError(std::string("No ") + Service + " service is configured (" +
                     (Service[0] == 'g' ? GeoUrlVariable : MapUrlVariable) + ")");
  return BaseUrl + Path;
}

}  // namespace

// ---- TMappingThread --------------------------------------------------------------

TMappingThread::TMappingThread(TOwnerThread& Owner)
    : TThread(Owner),
      FComputerList(std::make_unique<TComputerList>()),
      FLocationList(std::make_unique<TLocationList>()),
      FEndpoints(ServiceEndpoints()) {}

TMappingThread::~TMappingThread() { StopAndWait(); }

std::string TMappingThread::MapUrl() const {
  return BuildMapUrl(ServiceUrl(FEndpoints.MapBaseUrl, "", "map"), FImageSize, FMarker,
                     *FComputerList, *FLocationList);
}

void TMappingThread::Execute() {
  // The stop request is not looked at: a map run is one short pass.
  std::string stream;
  if (FOnGetImage) Synchronize([this] { FOnGetImage(this, FImageSize); });
  if (GetMapImage(stream) && FOnMapImage) Synchronize([this, &stream] { FOnMapImage(this, stream); });
}

bool TMappingThread::GetMapImage(std::string& Stream) {
  std::string body;
  const long status = HttpGet(MapUrl(), body);
  Stream += body;
  return status == kHttpOk;
}

// ---- TRoutingThread --------------------------------------------------------------

TRoutingThread::TRoutingThread(TOwnerThread& Owner) : TMappingThread(Owner) {}

TRoutingThread::~TRoutingThread() { StopAndWait(); }

std::unique_ptr<TCustomPing> TRoutingThread::CreatePing() { return std::make_unique<TPlatformPing>(); }

// The trace runs until:
// 1. a stop is requested (looked at before each probe only), or
// 2. a probe ends the route (echo reply, or an answer other than a TTL expiry), or
// 3. TTL MaxTtl has been probed.
// Only after an unstopped trace come the lookup (with the map) and the summary.
void TRoutingThread::Execute() {
  for (;;) {
    ++FTtl;
    if (Terminated()) break;
    if (!GetNextHop()) break;
  }
  if (Terminated()) return;
  GetGeoData();
  GetRouteSum();
}

bool TRoutingThread::GetNextHop() {
  if (FTtl > MaxTtl) return false;
  const std::unique_ptr<TCustomPing> ping = CreatePing();
  TComputerItem& item = ComputerList().Add(std::make_unique<TComputerItem>());
  if (ComputerList().Count() != static_cast<size_t>(FTtl)) AssertionFailure(kUnit, kHopCountCheck);

  uint32_t rtt = 0;
  TIPAddr source;
  item.SetResult(ping->SendEcho(FTarget, EchoTimeout, static_cast<uint8_t>(FTtl), rtt, source));
  if (item.Result() != prNone) {
    item.SetRTT(rtt);
    item.SetIPAddr(source);
    // An address that answers at two TTLs keeps one (fresh) entry.
    LocationList().AddOrSetValue(source, std::make_unique<TLocationItem>());
  }
  if (FOnComputer) Synchronize([this, &item] { FOnComputer(this, FTtl, item); });
  // Whichever address an echo reply came from, it ends the route.
  return item.Result() == prNone || item.Result() == prExpired;
}

void TRoutingThread::GetGeoData() {
  // No step here looks at the stop request: once begun, the lookup runs to its end.
  std::string stream;
  if (!RequestGeoData(stream)) return;
  if (!ParseGeoData(stream)) return;
  // All locations in one hand-over, so that the handler sees the list unchanged.
  if (FOnLocation)
    Synchronize([this] {
      for (const auto& [address, location] : LocationList()) FOnLocation(this, address, *location);
    });
  stream.clear();
  if (OnGetImage()) Synchronize([this] { OnGetImage()(this, FImageSize); });
  if (GetMapImage(stream) && OnMapImage()) Synchronize([this, &stream] { OnMapImage()(this, stream); });
}

bool TRoutingThread::RequestGeoData(std::string& Stream) {
  if (LocationList().Count() == 0) return false;
  const std::string url = ServiceUrl(Endpoints().GeoBaseUrl, GeoServicePath, "geolocation");
  const std::string request = BuildGeoRequest(FTarget, ComputerList(), LocationList());
  std::string body;
  const long status = HttpPost(url, "application/json", request, body);
  Stream += body;
  return status == kHttpOk;
}

bool TRoutingThread::ParseGeoData(const std::string& Stream) {
  return orbitrace::ParseGeoData(Stream, LocationList());
}

void TRoutingThread::GetRouteSum() {
  const uint32_t rtt = GetRouteRtt(ComputerList());
  const uint32_t distance = GetDistance(ComputerList(), LocationList());
  if (FOnRouteSum)
    Synchronize([this, distance, rtt] {
      FOnRouteSum(this, distance, rtt, static_cast<uint32_t>(ComputerList().Count()));
    });
}

}  // namespace orbitrace
