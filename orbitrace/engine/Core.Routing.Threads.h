#pragma once

// The worker threads: TMappingThread fetches a map for a route already traced;
// TRoutingThread traces a route, has it located and mapped, and sums it up.

#include "Core.HostNames.h"
#include "Core.Routing.NameHints.h"
#include "Core.Routing.Records.h"
#include "Core.Routing.Types.h"
#include "Core.Settings.h"
#include "Core.Thread.h"
#include "IPUtil.Probe.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace orbitrace {

// Every event runs on the owner's thread while the worker waits; records handed to a
// handler stay the thread's and are used only during the call.
using TOnComputer = std::function<void(TThread* Sender, int32_t Ttl, const TComputerItem& ComputerItem)>;
using TOnLocation =
    std::function<void(TThread* Sender, const TIPAddr& IPAddr, const TLocationItem& LocationItem)>;
using TOnRouteSum = std::function<void(TThread* Sender, uint32_t Distance, uint32_t Rtt, uint32_t Hops)>;
using TOnGetImage = std::function<void(TThread* Sender, TSize& Size)>;
// Stream holds the encoded map image.
using TOnMapImage = std::function<void(TThread* Sender, const std::string& Stream)>;

// TTL 1 to kMaxTtl are probed, one echo each.
inline constexpr int32_t kMaxTtl = 29;
// Probes in flight at once for a fast trace when none is named.
inline constexpr int32_t kDefaultParallelProbes = 16;
inline constexpr uint32_t kEchoTimeout = 1000;  // milliseconds

class TMappingThread : public TThread {
public:
  // Suspended, 640 x 640, no marker, empty lists, the endpoints of ServiceEndpoints().
  explicit TMappingThread(TOwnerThread& Owner);
  ~TMappingThread() override;

  const TPointF& Marker() const noexcept { return FMarker; }
  void SetMarker(const TPointF& Value) noexcept { FMarker = Value; }
  const TOnGetImage& OnGetImage() const noexcept { return FOnGetImage; }
  void SetOnGetImage(TOnGetImage Value) { FOnGetImage = std::move(Value); }
  const TOnMapImage& OnMapImage() const noexcept { return FOnMapImage; }
  void SetOnMapImage(TOnMapImage Value) { FOnMapImage = std::move(Value); }
  TComputerList& ComputerList() noexcept { return *FComputerList; }
  TLocationList& LocationList() noexcept { return *FLocationList; }
  const TServiceEndpoints& Endpoints() const noexcept { return FEndpoints; }
  void SetEndpoints(const TServiceEndpoints& Value) { FEndpoints = Value; }
  // The screen's device pixels per unit of the image size (1 by default); 2 or more
  // asks for a map with twice the pixels where the service allows it.
  int32_t PixelRatio() const noexcept { return FPixelRatio; }
  void SetPixelRatio(int32_t Value) noexcept { FPixelRatio = Value; }

  // The URL GetMapImage would ask for now.
  virtual std::string MapUrl() const;

protected:
  // OnGetImage, then the map, then OnMapImage when it came with status 200; nothing
  // without an OnMapImage handler.
  void Execute() override;
  // True when the map came with status 200: its bytes are in Stream. Throws EHttpError
  // when no response came.
  bool GetMapImage(std::string& Stream);
  // The map service's address; throws EHttpError when none is configured.
  std::string MapBaseUrl() const;

  TSize FImageSize = kMaxMapSize;

private:
  TPointF FMarker;
  TOnGetImage FOnGetImage;
  TOnMapImage FOnMapImage;
  std::unique_ptr<TComputerList> FComputerList;
  std::unique_ptr<TLocationList> FLocationList;
  TServiceEndpoints FEndpoints;
  int32_t FPixelRatio = 1;
};

class TRoutingThread : public TMappingThread {
public:
  explicit TRoutingThread(TOwnerThread& Owner);
  ~TRoutingThread() override;

  const TIPAddr& Target() const noexcept { return FTarget; }
  void SetTarget(const TIPAddr& Value) noexcept { FTarget = Value; }
  const TOnComputer& OnComputer() const noexcept { return FOnComputer; }
  void SetOnComputer(TOnComputer Value) { FOnComputer = std::move(Value); }
  const TOnRouteSum& OnRouteSum() const noexcept { return FOnRouteSum; }
  void SetOnRouteSum(TOnRouteSum Value) { FOnRouteSum = std::move(Value); }
  const TOnLocation& OnLocation() const noexcept { return FOnLocation; }
  void SetOnLocation(TOnLocation Value) { FOnLocation = std::move(Value); }
  // Probes in flight at once, 1 (one after the other, the default) to kMaxTtl. The
  // events, their order and the route's end are the same either way, but for a stop:
  // one probe at a time still reports the probe that is out, many report no more.
  int32_t Parallel() const noexcept { return FParallel; }
  void SetParallel(int32_t Value) noexcept { FParallel = Value < 1 ? 1 : Value > kMaxTtl ? kMaxTtl : Value; }
  // What each probe is; ICMP echo by default.
  const TProbeSpec& Probe() const noexcept { return FProbe; }
  void SetProbe(const TProbeSpec& Value) noexcept { FProbe = Value; }
  // Flows each TTL is probed on at once, 1 (the default) to kMaxFlows; with more than
  // one, a hop lists every responder, and its main one is the first that answered.
  int32_t Flows() const noexcept { return FFlows; }
  void SetFlows(int32_t Value) noexcept { FFlows = Value < 1 ? 1 : Value > kMaxFlows ? kMaxFlows : Value; }
  // Where a hop's name lookup stands (THostNames::State, which the owner asks); called on
  // the worker's thread, so what it holds must live as long as the worker.
  using TNameState = std::function<THostNames::TState(const TIPAddr& Address, std::string* Name)>;
  // Places from the hops' host names: after the lookup, each answering hop's name (as
  // Names tells it) is read by Reader, and the hints the route's times allow replace the
  // database's places (ApplyNameHints), before the places are handed over, mapped and
  // summed. None without both.
  void SetNameHints(TNameState Names, TNameHintReader Reader) {
    FNames = std::move(Names);
    FHintReader = std::move(Reader);
  }

protected:
  // The trace loop, then (unless stopped) the lookup with the map (when OnMapImage is
  // set), then the summary.
  void Execute() override;
  // A fresh echo service for one probe; tests replace it.
  virtual std::unique_ptr<TCustomPing> CreatePing();

private:
  bool GetNextHop();
  // Up to Parallel() probes at once, their hops taken in TTL order.
  void TraceInParallel();
  // The hop of TTL FTtl, appended blank.
  TComputerItem& NewHop();
  // Sends the probes of Ttl, one per flow, and waits for their answers.
  void SendProbes(int32_t Ttl, std::span<TFlowAnswer> Answers);
  // Fills Item with what its probes found and reports it; true while the route goes on.
  bool ReportHop(TComputerItem& Item, std::span<const TFlowAnswer> Answers);
  void GetGeoData();
  bool RequestGeoData(std::string& Stream);
  bool ParseGeoData(const std::string& Stream);
  // Waits for the hops' names still out (within their lookups' bound) and applies their hints.
  void PlaceByNames();
  void GetRouteSum();

  int32_t FTtl = 0;
  int32_t FParallel = 1;
  int32_t FFlows = 1;
  TProbeSpec FProbe;
  TIPAddr FTarget;
  TOnComputer FOnComputer;
  TOnRouteSum FOnRouteSum;
  TOnLocation FOnLocation;
  TNameState FNames;
  TNameHintReader FHintReader;
};

}  // namespace orbitrace
