#include "Core.Routing.Threads.h"

#include "Core.Http.h"
#include "Core.Routing.Flows.h"
#include "Core.Routing.Geo.h"
#include "Core.Routing.Map.h"
#include "Core.Routing.ProbeBatch.h"
#include "Core.Routing.Summary.h"
#include "IPUtil.Linux.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace orbitrace {

namespace {

// The stable name and number of this unit's checks in assertion messages.
constexpr const char* kUnit = "orbitrace/Core.Routing";
constexpr int kHopCountCheck = 318;

constexpr long kHttpOk = 200;
// How often the names still out are looked at, and how much longer than their bound
// they are waited for at most.
constexpr std::chrono::milliseconds kNamePoll{10};
constexpr std::chrono::milliseconds kNameSlack{200};

enum class TServiceKind { Geo, Map };

struct TServiceSetting {
  const char* Name;      // as the message names the service
  const char* Variable;  // where its base URL is set
};

TServiceSetting SettingOf(TServiceKind Kind) {
  switch (Kind) {
    case TServiceKind::Geo:
      return {"geolocation", kGeoUrlVariable};
    case TServiceKind::Map:
      return {"map", kMapUrlVariable};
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

TMappingThread::~TMappingThread() {
  StopAndWait();
}

std::string TMappingThread::MapBaseUrl() const {
  return ServiceUrl(TServiceKind::Map, FEndpoints.MapBaseUrl, "");
}

std::string TMappingThread::MapUrl() const {
  return BuildMapUrl(MapBaseUrl(), FImageSize, FMarker, *FComputerList, *FLocationList, FPixelRatio);
}

void TMappingThread::Execute() {
  // The stop request is not looked at: a map run is one short pass.
  if (!FOnMapImage)
    return;  // a map nobody takes is not fetched
  std::string Stream;
  if (FOnGetImage)
    Synchronize([this] { FOnGetImage(this, FImageSize); });
  if (GetMapImage(Stream) && FOnMapImage)
    Synchronize([this, &Stream] { FOnMapImage(this, Stream); });
}

bool TMappingThread::GetMapImage(std::string& Stream) {
  std::string Body;
  const long Status = HttpGet(MapUrl(), Body);
  Stream += Body;
  return Status == kHttpOk;
}

// ---- TRoutingThread --------------------------------------------------------------

TRoutingThread::TRoutingThread(TOwnerThread& Owner) : TMappingThread(Owner) {}

TRoutingThread::~TRoutingThread() {
  StopAndWait();
}

std::unique_ptr<TCustomPing> TRoutingThread::CreatePing() {
  return CreatePlatformProbe(FProbe);
}

void TRoutingThread::SendProbes(int32_t Ttl, std::span<TFlowAnswer> Answers) {
  const std::unique_ptr<TCustomPing> Ping = CreatePing();
  Ping->SendFlowsUs(FTarget, kEchoTimeout, static_cast<uint8_t>(Ttl), Answers);
}

// The trace runs until:
// 1. a stop is requested (looked at before each probe only), or
// 2. a probe ends the route (echo reply, or an answer other than a TTL expiry), or
// 3. TTL kMaxTtl has been probed.
// Only after an unstopped trace come the lookup (with the map) and the summary.
void TRoutingThread::Execute() {
  if (FParallel > 1) {
    TraceInParallel();
  } else {
    for (;;) {
      ++FTtl;
      if (Terminated())
        break;
      if (!GetNextHop())
        break;
    }
  }
  if (Terminated())
    return;
  GetGeoData();
  GetRouteSum();
}

bool TRoutingThread::GetNextHop() {
  if (FTtl > kMaxTtl)
    return false;
  TComputerItem& Item = NewHop();
  std::vector<TFlowAnswer> Answers(static_cast<size_t>(FFlows));
  SendProbes(FTtl, Answers);
  return ReportHop(Item, Answers);
}

TComputerItem& TRoutingThread::NewHop() {
  // Appended before its probe is sent, so that a probe that fails leaves a blank hop.
  TComputerItem& Item = ComputerList().Add(std::make_unique<TComputerItem>());
  if (ComputerList().Count() != static_cast<size_t>(FTtl))
    AssertionFailure(kUnit, kHopCountCheck);
  return Item;
}

bool TRoutingThread::ReportHop(TComputerItem& Item, std::span<const TFlowAnswer> Answers) {
  TFlowHop Hop = MergeFlowAnswers(Answers);
  const TPingResult Result = Hop.Main.Result;
  Item.SetResult(Result);
  if (Result != prNone) {
    // Whole milliseconds, cut as a single echo's always were; the microseconds beside.
    Item.SetRTT(Hop.Main.RttUs / 1000);
    Item.SetRttUs(Hop.Main.RttUs);
    Item.SetIPAddr(Hop.Main.Source);
    // A probe service that cannot say which report ended the route still says it was one.
    if (Result == prOther)
      Item.SetUnreachable(Hop.Main.Unreachable == TUnreachable::None ? TUnreachable::Other
                                                                     : Hop.Main.Unreachable);
    // An address that answers at two TTLs keeps one (fresh) entry.
    for (const THopResponder& Responder : Hop.Responders)
      LocationList().AddOrSetValue(Responder.Address, std::make_unique<TLocationItem>());
    if (Answers.size() > 1)
      Item.SetResponders(std::move(Hop.Responders));
  }
  if (FOnComputer)
    Synchronize([this, &Item] { FOnComputer(this, FTtl, Item); });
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
  TProbeBatch Batch(kMaxTtl, FFlows,
                    [this](int32_t Ttl, std::span<TFlowAnswer> Answers) { SendProbes(Ttl, Answers); });
  const TStopQuery Stop = [this] { return Terminated(); };
  for (FTtl = 1; FTtl <= kMaxTtl; ++FTtl) {
    while (Batch.Launched() < kMaxTtl && Batch.Launched() < FTtl - 1 + FParallel && !Terminated())
      Batch.Launch(Batch.Launched() + 1);
    if (!Batch.WaitFor(FTtl, Stop) || Terminated())
      return;
    const TProbeOutcome Probe = Batch.Outcome(FTtl);
    TComputerItem& Item = NewHop();
    if (Probe.Error)
      std::rethrow_exception(Probe.Error);
    if (!ReportHop(Item, Probe.Answers))
      return;
  }
}

void TRoutingThread::GetGeoData() {
  // No step here looks at the stop request: once begun, the lookup runs to its end.
  std::string Stream;
  if (!RequestGeoData(Stream))
    return;
  if (!ParseGeoData(Stream))
    return;
  PlaceByNames();
  // All locations in one hand-over, so that the handler sees the list unchanged.
  if (FOnLocation)
    Synchronize([this] {
      for (const auto& [address, location] : LocationList())
        FOnLocation(this, address, *location);
    });
  Stream.clear();
  if (!OnMapImage())
    return;  // a map nobody takes is not fetched
  if (OnGetImage())
    Synchronize([this] { OnGetImage()(this, FImageSize); });
  if (GetMapImage(Stream) && OnMapImage())
    Synchronize([this, &Stream] { OnMapImage()(this, Stream); });
}

bool TRoutingThread::RequestGeoData(std::string& Stream) {
  if (LocationList().Count() == 0)
    return false;
  const std::string Url = ServiceUrl(TServiceKind::Geo, Endpoints().GeoBaseUrl, kGeoPath);
  const std::string Request = BuildGeoRequest(FTarget, ComputerList(), LocationList());
  std::string Body;
  const long Status = HttpPost(Url, "application/json", Request, Body);
  Stream += Body;
  return Status == kHttpOk;
}

bool TRoutingThread::ParseGeoData(const std::string& Stream) {
  return orbitrace::ParseGeoData(Stream, LocationList());
}

void TRoutingThread::PlaceByNames() {
  if (!FNames || !FHintReader)
    return;
  // Each lookup counts only within its bound of its asking, and every hop's was asked
  // before this: the wait ends within that bound.
  const auto Deadline = std::chrono::steady_clock::now() + kNameLookupBound + kNameSlack;
  const auto Pending = [this] {
    for (const auto& Hop : ComputerList())
      if (Hop->Result() != prNone && FNames(Hop->IPAddr(), nullptr) == THostNames::nsPending)
        return true;
    return false;
  };
  while (Pending() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(kNamePoll);
  TNameHints Hints;
  for (const auto& Hop : ComputerList()) {
    std::string Name;
    if (Hop->Result() == prNone || Hints.count(Hop->IPAddr()) ||
        FNames(Hop->IPAddr(), &Name) != THostNames::nsNamed)
      continue;
    if (std::optional<TNameHint> Hint = FHintReader(Name))
      Hints.emplace(Hop->IPAddr(), std::move(*Hint));
  }
  ApplyNameHints(ComputerList(), Hints, LocationList());
}

void TRoutingThread::GetRouteSum() {
  const uint32_t Rtt = GetRouteRtt(ComputerList());
  const uint32_t Distance = GetDistance(ComputerList(), LocationList());
  if (FOnRouteSum)
    Synchronize([this, Distance, Rtt] {
      FOnRouteSum(this, Distance, Rtt, static_cast<uint32_t>(ComputerList().Count()));
    });
}

}  // namespace orbitrace
