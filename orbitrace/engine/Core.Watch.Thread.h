#pragma once

// The watch: the route probed round after round, one round per interval: TTL 1 up to
// the route's length at once once the length is known, found a few TTLs at a time
// before, so that the target gets one probe per flow a round and no burst; the
// responders' places looked up as they appear.

#include "Core.Routing.Threads.h"
#include "Core.Watch.State.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orbitrace {

class TResponderLookup;

inline constexpr std::chrono::milliseconds kDefaultWatchInterval{1000};
inline constexpr std::chrono::milliseconds kMinWatchInterval{100};
// Silent TTLs after the last one that answered before a round stops looking further.
inline constexpr int32_t kDefaultMaxUnknown = 5;
// TTLs out at once, beyond the lowest still unanswered, while a round looks for the
// route's end: how many probes past the end may reach the target in such a round.
inline constexpr int32_t kSearchWindow = 4;
// Rounds in a row that miss the known end before a round looks past it. A lost reply or
// a target that holds its answers to a rate misses a round or two; looking further at
// each would put more probes on the target and spend its answers on TTLs past it.
inline constexpr int32_t kMissesBeforeSearch = 5;
// Rounds out at once: enough for the shortest interval to keep its cadence while every
// round waits out a silent hop's time-out, and no more.
inline constexpr size_t kMaxRoundsInFlight = kEchoTimeout / kMinWatchInterval.count() + 1;
// Echo sockets a watch may hold at once: every TTL of every round in flight.
inline constexpr int32_t kMaxWatchProbesInFlight = static_cast<int32_t>(kMaxRoundsInFlight) * kMaxTtl;

// Runs on the owner's thread while the worker waits, as the trace's events do.
using TOnRound = std::function<void(TThread* Sender, const TRound& Round)>;
// A geolocation request that failed; the watch goes on, and asks again later.
using TOnLookupError = std::function<void(TThread* Sender, const std::string& Message)>;

class TWatchThread : public TThread {
public:
  explicit TWatchThread(TOwnerThread& Owner);
  ~TWatchThread() override;

  const TIPAddr& Target() const noexcept { return FTarget; }
  void SetTarget(const TIPAddr& Value) noexcept { FTarget = Value; }
  // At least kMinWatchInterval.
  std::chrono::milliseconds Interval() const noexcept { return FInterval; }
  void SetInterval(std::chrono::milliseconds Value) noexcept;
  // Rounds to run; 0 runs until a stop is requested.
  uint64_t Rounds() const noexcept { return FRounds; }
  void SetRounds(uint64_t Value) noexcept { FRounds = Value; }
  // What each probe is; ICMP echo by default.
  const TProbeSpec& Probe() const noexcept { return FProbe; }
  void SetProbe(const TProbeSpec& Value) noexcept { FProbe = Value; }
  // Flows each TTL is probed on per round, 1 (the default) to kMaxFlows; every flow's
  // answer counts in the hop's statistics, and each is a reply of its responder.
  int32_t Flows() const noexcept { return FFlows; }
  void SetFlows(int32_t Value) noexcept { FFlows = Value < 1 ? 1 : Value > kMaxFlows ? kMaxFlows : Value; }
  // Silent TTLs in a row, after the last that answered, at which a round stops looking
  // for the route's end (1 to kMaxTtl).
  int32_t MaxUnknown() const noexcept { return FMaxUnknown; }
  void SetMaxUnknown(int32_t Value) noexcept {
    FMaxUnknown = Value < 1 ? 1 : Value > kMaxTtl ? kMaxTtl : Value;
  }
  void SetOnRound(TOnRound Value) { FOnRound = std::move(Value); }
  // Once per new responder with the place the geolocation service gave it; none when
  // not set.
  void SetOnLocation(TOnLocation Value) { FOnLocation = std::move(Value); }
  void SetOnLookupError(TOnLookupError Value) { FOnLookupError = std::move(Value); }
  const TServiceEndpoints& Endpoints() const noexcept { return FEndpoints; }
  void SetEndpoints(const TServiceEndpoints& Value) { FEndpoints = Value; }

protected:
  // Rounds until Rounds() are done or a stop is requested; a round under way when the
  // stop comes is not reported.
  void Execute() override;
  // A fresh echo service for one probe; tests replace it.
  virtual std::unique_ptr<TCustomPing> CreatePing();

private:
  struct TRoundOut;
  std::unique_ptr<TRoundOut> LaunchRound(uint64_t Number, const std::function<void()>& OnProbeDone);
  // Launches the TTLs of Round that its answers so far call for; a round that can
  // launch no more and has every probe back is done.
  void Advance(TRoundOut& Round);
  static bool RoundDone(TRoundOut& Round);
  // Ends the round, reports it and queues its responders for their places.
  void ReportRound(TRoundOut& Round, TResponderLookup& Lookup);
  // What the rounds reported so far know of the route: the TTL at which an answer
  // last ended it (0: none yet, or it was lost and the route has since grown), how many
  // rounds in a row have missed that end since, and the latest round's length.
  int32_t FKnownLength = 0;
  int32_t FEndMissed = 0;
  int32_t FLastLength = 0;
  // Hands a finished geolocation request's answer to the owner; false when it failed.
  bool DeliverPlaces(TResponderLookup& Lookup);
  // After the last round: waits for the places still asked; a stop gives up on them.
  void FinishPlaces(TResponderLookup& Lookup);

  TIPAddr FTarget;
  std::chrono::milliseconds FInterval = kDefaultWatchInterval;
  uint64_t FRounds = 0;
  TProbeSpec FProbe;
  int32_t FFlows = 1;
  int32_t FMaxUnknown = kDefaultMaxUnknown;
  TOnRound FOnRound;
  TOnLocation FOnLocation;
  TOnLookupError FOnLookupError;
  TServiceEndpoints FEndpoints;
};

}  // namespace orbitrace
