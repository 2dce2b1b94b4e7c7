#include "Core.Watch.State.h"

#include "Core.Routing.Summary.h"

#include <algorithm>
#include <cmath>

namespace orbitrace {

namespace {

// A route of one hop per TTL, each the TTL's main responder with its average time in
// whole milliseconds, as a trace would have found it: what the distance and the
// plausibility of places are reckoned over.
TComputerList MainRoute(const std::vector<THopStats>& Hops, int32_t Length) {
  TComputerList Route;
  for (int32_t Ttl = 1; Ttl <= Length; ++Ttl) {
    auto Item = std::make_unique<TComputerItem>();
    const THopStats& Hop = Hops[Ttl - 1];
    if (const TIPAddr* Main = Hop.MainResponder()) {
      Item->SetIPAddr(*Main);
      Item->SetResult(prExpired);
      Item->SetRTT(static_cast<uint32_t>(std::lround(Hop.AverageUs() / 1000)));
    }
    Route.Add(std::move(Item));
  }
  return Route;
}

}  // namespace

bool Unanswered(const TRoundProbe& Probe) noexcept {
  return Probe.Result == prNone &&
         std::all_of(Probe.OtherFlows.begin(), Probe.OtherFlows.end(),
                     [](const TFlowAnswer& Other) { return Other.Result == prNone; });
}

TRouteState::TRouteState(const TIPAddr& Target, std::chrono::milliseconds Interval)
    : FTarget(Target), FInterval(Interval) {}

void TRouteState::AddRound(const TRound& Round) {
  if (FRounds == 0)
    FStarted = Round.Started;
  ++FRounds;
  if (FHops.size() < Round.Probes.size()) {
    FHops.resize(Round.Probes.size());
    FHistory.resize(Round.Probes.size());
  }
  for (const TRoundProbe& Probe : Round.Probes) {
    if (Probe.Ttl < 1 || static_cast<size_t>(Probe.Ttl) > FHops.size())
      continue;
    THopStats& Hop = FHops[Probe.Ttl - 1];
    std::deque<THistoryPoint>& History = FHistory[Probe.Ttl - 1];
    if (Probe.Result == prNone) {
      Hop.AddLoss();
      History.push_back({Round.Started, std::nullopt});
    } else {
      const TIPAddr* Previous = Hop.LastResponder();
      if (Previous && *Previous != Probe.Source) {
        FRouteChanges.push_back({Probe.Ttl, *Previous, Probe.Source, Round.Started});
        ++FRouteChangeCount;
        if (FRouteChanges.size() > kMaxRouteChanges)
          FRouteChanges.pop_front();
      }
      Hop.AddReply(Probe.Source, Probe.RttUs, true, Probe.Unreachable);
      History.push_back({Round.Started, Probe.RttUs});
    }
    for (const TFlowAnswer& Other : Probe.OtherFlows) {
      if (Other.Result == prNone)
        Hop.AddLoss();
      else
        Hop.AddReply(Other.Source, Other.RttUs, false);
    }
    Hop.AddRound(!Unanswered(Probe));
    while (!History.empty() && History.front().At < Round.Started - kHistorySpan)
      History.pop_front();
  }
  FLength = static_cast<int32_t>(Round.Probes.size());
  // A round that lost the target's reply at the TTL where it answers still ends there:
  // the target stays reached (and judged as the destination) through its losses.
  const TRoundProbe* Last = Round.Probes.empty() ? nullptr : &Round.Probes.back();
  const bool EndAnswered = Last && Last->Result == prSuccess;
  const bool EndSilent = Last && Unanswered(*Last);
  if (EndAnswered)
    FTargetTtl = FLength;
  else if (!EndSilent || Round.SilentRun > 0)
    FTargetTtl = 0;
  FTargetReached = EndAnswered || (EndSilent && FLength == FTargetTtl && FTargetTtl > 0);
  // A TTL that answered in earlier rounds keeps its row: only TTLs never heard from
  // fold into the silent run.
  FSilentRun = 0;
  while (FSilentRun < std::clamp(Round.SilentRun, 0, FLength) &&
         FHops[FLength - FSilentRun - 1].Received() == 0)
    ++FSilentRun;
  // Any other answer that ends a route says something: Other where it did not say what.
  FEndUnreachable = !Last || Last->Result != prOther          ? TUnreachable::None
                    : Last->Unreachable != TUnreachable::None ? Last->Unreachable
                                                              : TUnreachable::Other;
  // The times a hint was checked by have moved.
  if (!FHints.empty())
    PlaceByNames();
}

TRouteEnd TRouteState::End() const {
  return {FTargetReached, FEndUnreachable, FSilentRun};
}

void TRouteState::SetLocation(const TIPAddr& Address, const TLocationItem& Location) {
  auto Copy = std::make_unique<TLocationItem>();
  Copy->Assign(Location);
  FDatabaseLocations.AddOrSetValue(Address, std::make_unique<TLocationItem>()).Assign(Location);
  if (!FHints.empty()) {
    PlaceByNames();
    return;
  }
  FLocations.AddOrSetValue(Address, std::move(Copy));
}

void TRouteState::SetName(const TIPAddr& Address, const std::string& Name) {
  FNames[Address] = Name;
  if (!FHintReader)
    return;
  std::optional<TNameHint> Hint = FHintReader(Name);
  if (!Hint && FHints.erase(Address) == 0)
    return;
  if (Hint)
    FHints.insert_or_assign(Address, std::move(*Hint));
  PlaceByNames();
}

void TRouteState::PlaceByNames() {
  FLocations.CloneFrom(FDatabaseLocations);
  ApplyNameHints(MainRoute(FHops, FLength), FHints, FLocations);
}

const std::deque<THistoryPoint>& TRouteState::History(int32_t Ttl) const {
  static const std::deque<THistoryPoint> kNone;
  return Ttl >= 1 && static_cast<size_t>(Ttl) <= FHistory.size() ? FHistory[Ttl - 1] : kNone;
}

const std::string* TRouteState::Name(const TIPAddr& Address) const {
  const auto Found = FNames.find(Address);
  return Found == FNames.end() ? nullptr : &Found->second;
}

std::vector<THopVerdict> TRouteState::Verdicts() const {
  return JudgeHops(std::vector<THopStats>(FHops.begin(), FHops.begin() + FLength), End());
}

std::vector<TImplausibleHop> TRouteState::ImplausibleHops() const {
  return FindImplausibleHops(MainRoute(FHops, FLength), FLocations);
}

TWatchSummary TRouteState::Summary() const {
  TWatchSummary Summary;
  Summary.DistanceMetres = GetDistance(MainRoute(FHops, FLength), FLocations);
  if (FTargetReached && FLength > 0)
    Summary.TargetAverageUs = FHops[FLength - 1].AverageUs();
  Summary.Hops = FLength;
  return Summary;
}

}  // namespace orbitrace
