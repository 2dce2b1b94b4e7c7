#include "Core.Watch.Map.h"

#include "Core.Routing.Map.h"
#include "Core.Settings.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace orbitrace {

namespace {

constexpr const char* kPathWeight = "5";
constexpr uint32_t kTraceLineColor = 0x0000FF;

struct TPlace {
  double Lat;
  double Long;
};

std::string ColorText(uint32_t Rgb) {
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, "0x%06x", static_cast<unsigned>(Rgb & 0xFFFFFF));
  return Buffer;
}

// "path=color:C%7Cweight:5" and "%7Clat,long" per place: '|' escaped as a trace's is.
std::string PathPiece(uint32_t Rgb, const std::vector<TPlace>& Places) {
  std::string Piece = "path=color:" + ColorText(Rgb) + "%7Cweight:" + kPathWeight;
  for (const TPlace& Place : Places)
    Piece += "%7C" + FormatCoordinate(Place.Lat) + "," + FormatCoordinate(Place.Long);
  return Piece;
}

// The later class of two is the worse one, by the enumeration's order.
TSegmentClass Worse(TSegmentClass A, TSegmentClass B) {
  return static_cast<int>(A) >= static_cast<int>(B) ? A : B;
}

}  // namespace

uint32_t SegmentColor(TSegmentClass Class) {
  switch (Class) {
    case TSegmentClass::Fast:
      return 0x009E73;  // bluish green
    case TSegmentClass::Moderate:
      return 0xF0E442;  // yellow
    case TSegmentClass::Slow:
      return 0xE69F00;  // orange
    case TSegmentClass::Lossy:
      return 0xD55E00;  // vermillion
  }
  throw std::logic_error("no such segment class");
}

TSegmentClass ClassifyHop(const THopStats& Hop, bool CarriesForwardLoss) {
  if (CarriesForwardLoss)
    return TSegmentClass::Lossy;
  if (Hop.AverageUs() >= kSlowFromUs)
    return TSegmentClass::Slow;
  if (Hop.AverageUs() >= kModerateFromUs)
    return TSegmentClass::Moderate;
  return TSegmentClass::Fast;
}

std::vector<TSegmentClass> ClassifyHops(const TRouteState& State) {
  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  std::vector<TSegmentClass> Classes;
  Classes.reserve(Verdicts.size());
  bool Lossy = false;
  for (size_t I = 0; I < Verdicts.size(); ++I) {
    Lossy = Lossy || Verdicts[I].Verdict == TVerdict::ForwardLoss;
    Classes.push_back(ClassifyHop(State.Hops()[I], Lossy));
  }
  return Classes;
}

std::string GetWatchPathParams(const TRouteState& State) {
  const std::vector<TSegmentClass> Classes = ClassifyHops(State);
  std::vector<TPlace> Places;
  std::vector<TSegmentClass> PlaceClasses;
  for (size_t I = 0; I < Classes.size(); ++I) {
    const TIPAddr* Main = State.Hops()[I].MainResponder();
    TLocationItem* Location = nullptr;
    if (!Main || !State.Locations().TryGetValue(*Main, Location) || !Location->IsRoutePoint())
      continue;
    Places.push_back({Location->Lat(), Location->Long()});
    PlaceClasses.push_back(Classes[I]);
  }
  if (Places.size() < 2)
    return PathPiece(kTraceLineColor, Places);

  // Segment I runs from place I to place I + 1 and takes the class of the place it
  // leads to. Past kMaxWatchMapPaths runs, the rest of the route is one last run in
  // the worst of its classes, so that the request stays one the service draws.
  struct TRun {
    TSegmentClass Class;
    size_t First;  // index of its first place
    size_t Last;
  };
  std::vector<TRun> Runs;
  for (size_t I = 1; I < Places.size(); ++I) {
    const TSegmentClass Class = PlaceClasses[I];
    if (!Runs.empty() && (Runs.back().Class == Class || Runs.size() == kMaxWatchMapPaths)) {
      Runs.back().Class = Worse(Runs.back().Class, Class);
      Runs.back().Last = I;
      continue;
    }
    Runs.push_back({Class, I - 1, I});
  }
  std::string Pieces;
  for (const TRun& Run : Runs) {
    if (!Pieces.empty())
      Pieces += "&";
    Pieces += PathPiece(SegmentColor(Run.Class),
                        std::vector<TPlace>(Places.begin() + static_cast<ptrdiff_t>(Run.First),
                                            Places.begin() + static_cast<ptrdiff_t>(Run.Last) + 1));
  }
  return Pieces;
}

std::string GetWatchFanParams(const TRouteState& State, size_t PathsLeft) {
  // The route as a trace would hold it, each hop with every responder the rounds found.
  TComputerList Route;
  for (const THopStats& Stats : State.Hops()) {
    auto Hop = std::make_unique<TComputerItem>();
    if (const TIPAddr* Main = Stats.MainResponder()) {
      Hop->SetIPAddr(*Main);
      Hop->SetResult(prExpired);
      std::vector<THopResponder> Responders;
      for (const TResponderCount& Responder : Stats.Responders())
        Responders.push_back({Responder.Address, 0, static_cast<uint32_t>(Responder.Received)});
      // The main responder first, as a trace lists them.
      std::stable_partition(Responders.begin(), Responders.end(),
                            [Main](const THopResponder& R) { return R.Address == *Main; });
      Hop->SetResponders(std::move(Responders));
    }
    Route.Add(std::move(Hop));
  }
  return GetFanParams(Route, State.Locations(), PathsLeft);
}

std::string BuildWatchMapUrl(const std::string& BaseUrl, const TSize& ImageSize, const TPointF& Marker,
                             const TRouteState& State, int32_t PixelRatio) {
  const std::string Paths = GetWatchPathParams(State);
  size_t Used = 0;
  for (size_t At = Paths.find("path="); At != std::string::npos; At = Paths.find("path=", At + 1))
    ++Used;
  return BaseUrl + kMapPath + GetSizeParam(ImageSize, PixelRatio) + GetDrawScaleParam(ImageSize, PixelRatio) +
         GetMarkersParam(Marker) + Paths +
         GetWatchFanParams(State, kMaxMapPaths - std::min(Used, kMaxMapPaths));
}

}  // namespace orbitrace
