#include "Core.Routing.Threads.h"

#include "Core.Http.h"
#include "Core.Routing.Geo.h"
#include "Core.Routing.Map.h"
#include "Core.Routing.Summary.h"
#include "IPUtil.Linux.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orbitrace {

namespace {

// The stable name and number of this unit's checks in assertion messages.
constexpr const char* kUnit = "orbitrace/Core.Routing";
constexpr int kHopCountCheck = 318;

constexpr long kHttpOk = 200;

enum class TServiceKind { Geo, Map };

struct TServiceSetting {
  const char* Name;      // as the message names the service
  const char* Variable;  // where its base URL is set
};

TServiceSetting SettingOf(TServiceKind Kind) {
  switch (Kind) {
  case TServiceKind::Geo:
    return {"geolocation", GeoUrlVariable};
  case TServiceKind::Map:
    return {"map", MapUrlVariable};
  }
  throw std::logic_error("no such service kind");
}

std::string ServiceUrl(TServiceKind Kind, const std::string& BaseUrl, const char* Path) {
  if (BaseUrl.empty()) {
    const TServiceSetting Setting = SettingOf(Kind);
    throw EHttpError(std::string("No ") + Setting.Name + " service is configured (" + Setting.Variable + ")");
  }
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
  return BuildMapUrl(ServiceUrl(TServiceKind::Map, FEndpoints.MapBaseUrl, ""), FImageSize, FMarker,
                     *FComputerList, *FLocationList, FPixelRatio);
}

void TMappingThread::Execute() {
  // The stop request is not looked at: a map run is one short pass.
  if (!FOnMapImage) return;  // a map nobody takes is not fetched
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
  if (FParallel > 1) {
    TraceInParallel();
  } else {
    for (;;) {
      ++FTtl;
      if (Terminated()) break;
      if (!GetNextHop()) break;
    }
  }
  if (Terminated()) return;
  GetGeoData();
  GetRouteSum();
}

bool TRoutingThread::GetNextHop() {
  if (FTtl > MaxTtl) return false;
  const std::unique_ptr<TCustomPing> ping = CreatePing();
  TComputerItem& item = NewHop();
  uint32_t rtt = 0;
  TIPAddr source;
  const TPingResult result = ping->SendEcho(FTarget, EchoTimeout, static_cast<uint8_t>(FTtl), rtt, source);
  return ReportHop(item, result, rtt, source);
}

TComputerItem& TRoutingThread::NewHop() {
  // Appended before its probe is sent, so that a probe that fails leaves a blank hop.
  TComputerItem& item = ComputerList().Add(std::make_unique<TComputerItem>());
  if (ComputerList().Count() != static_cast<size_t>(FTtl)) AssertionFailure(kUnit, kHopCountCheck);
  return item;
}

bool TRoutingThread::ReportHop(TComputerItem& Item, TPingResult Result, uint32_t RTT, const TIPAddr& Source) {
  Item.SetResult(Result);
  if (Result != prNone) {
    Item.SetRTT(RTT);
    Item.SetIPAddr(Source);
    // An address that answers at two TTLs keeps one (fresh) entry.
    LocationList().AddOrSetValue(Source, std::make_unique<TLocationItem>());
  }
  if (FOnComputer) Synchronize([this, &Item] { FOnComputer(this, FTtl, Item); });
  // Whichever address an echo reply came from, it ends the route.
  return Result == prNone || Result == prExpired;
}

// The fast trace keeps the sequential trace's rules, in TTL order:
// 1. up to Parallel() probes are in flight, each with its own time-out, one per TTL;
// 2. a hop is reported only when every lower TTL has been, so the events come as in a
//    sequential trace, and a probe's error ends the run at its own TTL;
// 3. the first hop that ends the route ends the trace: probes of higher TTLs still in
//    flight are waited for (their time-out bounds it) and discarded;
// 4. a stop request launches nothing more and reports nothing more.
void TRoutingThread::TraceInParallel() {
  struct TProbe {
    bool Done = false;
    TPingResult Result = prNone;
    uint32_t RTT = 0;
    TIPAddr Source;
    std::exception_ptr Error;
  };
  // A stop request is only a flag: the wait looks at it this often.
  constexpr std::chrono::milliseconds kStopPoll{20};
  std::vector<TProbe> probes(MaxTtl + 1);
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::thread> senders;
  // Every sender is joined on every way out, an error's included.
  struct TJoin {
    std::vector<std::thread>& Threads;
    ~TJoin() {
      for (auto& thread : Threads) thread.join();
    }
  } joinAll{senders};

  int32_t launched = 0;
  const auto launch = [&](int32_t Ttl) {
    senders.emplace_back([this, Ttl, &probes, &mutex, &done] {
      TProbe probe;
      try {
        const std::unique_ptr<TCustomPing> ping = CreatePing();
        probe.Result = ping->SendEcho(FTarget, EchoTimeout, static_cast<uint8_t>(Ttl), probe.RTT, probe.Source);
      } catch (...) {
        probe.Result = prNone;
        probe.Error = std::current_exception();
      }
      probe.Done = true;
      std::lock_guard lock(mutex);
      probes[Ttl] = std::move(probe);
      done.notify_all();
    });
  };

  for (FTtl = 1; FTtl <= MaxTtl; ++FTtl) {
    while (launched < MaxTtl && launched < FTtl - 1 + FParallel && !Terminated()) launch(++launched);
    TProbe probe;
    {
      std::unique_lock lock(mutex);
      while (!probes[FTtl].Done && !Terminated()) done.wait_for(lock, kStopPoll);
      if (Terminated()) return;
      probe = probes[FTtl];
    }
    TComputerItem& item = NewHop();
    if (probe.Error) std::rethrow_exception(probe.Error);
    if (!ReportHop(item, probe.Result, probe.RTT, probe.Source)) return;
  }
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
  if (!OnMapImage()) return;  // a map nobody takes is not fetched
  if (OnGetImage()) Synchronize([this] { OnGetImage()(this, FImageSize); });
  if (GetMapImage(stream) && OnMapImage()) Synchronize([this, &stream] { OnMapImage()(this, stream); });
}

bool TRoutingThread::RequestGeoData(std::string& Stream) {
  if (LocationList().Count() == 0) return false;
  const std::string url = ServiceUrl(TServiceKind::Geo, Endpoints().GeoBaseUrl, GeoPath);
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
