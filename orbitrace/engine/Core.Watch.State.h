#pragma once

// A watched route as both front ends render it: per TTL the statistics, responders and
// recent history, the places, names and networks of the responders, the route changes,
// the verdicts and the summary. The watch thread's rounds and the lookups feed it on the
// owner's thread; nothing in it grows with the length of the watch.

#include "Core.Routing.NameHints.h"
#include "Core.Routing.Plausibility.h"
#include "Core.Routing.Records.h"
#include "Core.Watch.Stats.h"
#include "Core.Watch.Verdict.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orbitrace {

using TWallClock = std::chrono::system_clock;

// Route changes kept (the newest); RouteChangeCount counts them all.
inline constexpr size_t kMaxRouteChanges = 1000;
// How far back a hop's history goes.
inline constexpr std::chrono::minutes kHistorySpan{10};

// One TTL's probe of a round.
struct TRoundProbe {
  int32_t Ttl = 0;
  TPingResult Result = prNone;  // prNone: no answer within the time-out
  uint32_t RttUs = 0;
  TIPAddr Source;
  TUnreachable Unreachable = TUnreachable::None;  // what a prOther answer reported
  // When the TTL was probed on several flows: the others' answers (the one above is the
  // first flow's, or the flow's that ended the route). They count in the hop's
  // statistics; the history and the route changes follow the one above.
  std::vector<TFlowAnswer> OtherFlows;
};

// True when no flow of the probe got an answer.
bool Unanswered(const TRoundProbe& Probe) noexcept;

// What one round found: a probe for every TTL from 1 to its length, in TTL order.
struct TRound {
  uint64_t Number = 0;  // from 1
  TWallClock::time_point Started;
  std::vector<TRoundProbe> Probes;
  // The last SilentRun probes are silent TTLs after the last one that answered, at
  // which the watch stopped looking for the end; 0 when an answer ended the round.
  int32_t SilentRun = 0;
};

// A TTL whose reply came from another address than its previous reply.
struct TRouteChange {
  int32_t Ttl = 0;
  TIPAddr From;
  TIPAddr To;
  TWallClock::time_point At;
};

// One round's outcome at one TTL, for a hop's chart.
struct THistoryPoint {
  TWallClock::time_point At;
  std::optional<uint32_t> RttUs;  // empty: lost
};

struct TWatchSummary {
  uint32_t DistanceMetres = 0;  // over the hops' main responders' places, as a trace sums
  double TargetAverageUs = 0;   // 0 while the target has not answered
  int32_t Hops = 0;             // the route's length
};

class TRouteState {
public:
  TRouteState(const TIPAddr& Target, std::chrono::milliseconds Interval);

  // A finished round, in round order.
  void AddRound(const TRound& Round);
  // A responder's place and network, from the geolocation service.
  void SetLocation(const TIPAddr& Address, const TLocationItem& Location);
  // A responder's host name, from the reverse lookups; with a hint reader, the place it
  // names is checked by the route's times (ApplyNameHints), then and after every round.
  void SetName(const TIPAddr& Address, const std::string& Name);
  // Reads the places that host names give; none (the default): names give no places.
  void SetNameHintReader(TNameHintReader Reader) { FHintReader = std::move(Reader); }

  const TIPAddr& Target() const noexcept { return FTarget; }
  std::chrono::milliseconds Interval() const noexcept { return FInterval; }
  // When the first round started; the epoch before it.
  TWallClock::time_point Started() const noexcept { return FStarted; }
  uint64_t Rounds() const noexcept { return FRounds; }
  // The route's length as the latest round found it: the TTL at which the target (or
  // another answer that ends a route) replied, or the last TTL probed.
  int32_t Length() const noexcept { return FLength; }
  // True when the latest round's last probe was the target's reply, or was lost at the
  // TTL where the target last answered.
  bool TargetReached() const noexcept { return FTargetReached; }
  // The latest round's silent TTLs at the end of the route, after the last that
  // answered (TRound::SilentRun): shown as one row, not a row each.
  int32_t SilentRun() const noexcept { return FSilentRun; }
  // How the latest round ended: reached, an unreachable report, or silence.
  TRouteEnd End() const;

  // Statistics per TTL (index TTL - 1), for every TTL probed so far; only the first
  // Length() belong to the route as it stands.
  const std::vector<THopStats>& Hops() const noexcept { return FHops; }
  // The last kHistorySpan of TTL's rounds, oldest first.
  const std::deque<THistoryPoint>& History(int32_t Ttl) const;
  const std::deque<TRouteChange>& RouteChanges() const noexcept { return FRouteChanges; }
  uint64_t RouteChangeCount() const noexcept { return FRouteChangeCount; }

  // The places: the database's, or a name's where the route's times allow it.
  const TLocationList& Locations() const noexcept { return FLocations; }
  // Null while the address has no name (or none came).
  const std::string* Name(const TIPAddr& Address) const;

  // Over the first Length() hops.
  std::vector<THopVerdict> Verdicts() const;
  // The main responders' places that their average round-trip times rule out.
  std::vector<TImplausibleHop> ImplausibleHops() const;
  TWatchSummary Summary() const;

private:
  TIPAddr FTarget;
  std::chrono::milliseconds FInterval;
  TWallClock::time_point FStarted{};
  uint64_t FRounds = 0;
  int32_t FLength = 0;
  bool FTargetReached = false;
  int32_t FTargetTtl = 0;  // where the target last answered, while no other end is seen
  int32_t FSilentRun = 0;
  TUnreachable FEndUnreachable = TUnreachable::None;
  std::vector<THopStats> FHops;
  std::vector<std::deque<THistoryPoint>> FHistory;
  std::deque<TRouteChange> FRouteChanges;
  uint64_t FRouteChangeCount = 0;
  // Rebuilds FLocations from the database's answers and the hints.
  void PlaceByNames();

  TLocationList FDatabaseLocations;  // as the geolocation service answered
  TLocationList FLocations;
  std::unordered_map<TIPAddr, std::string, TIPAddrRawHash, TIPAddrRawEqual> FNames;
  TNameHintReader FHintReader;
  TNameHints FHints;
};

}  // namespace orbitrace
