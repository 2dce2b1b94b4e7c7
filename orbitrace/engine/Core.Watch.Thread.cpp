#include "Core.Watch.Thread.h"

#include "Core.Routing.Flows.h"
#include "Core.Routing.ProbeBatch.h"
#include "Core.Watch.Lookup.h"
#include "IPUtil.Linux.h"

#include <algorithm>
#include <deque>
#include <thread>

namespace orbitrace {

namespace {

using TClock = std::chrono::steady_clock;

// Rounds out at once: enough for the shortest interval to keep its cadence while
// every round waits out a silent hop's time-out, and no more.
constexpr size_t kMaxRoundsInFlight = kEchoTimeout / kMinWatchInterval.count() + 1;
// How often a wait looks at the stop request: seldom enough to cost nothing between
// rounds, often enough to add little to a stop that waits for probes' time-outs anyway.
constexpr std::chrono::milliseconds kStopPoll{100};
// A wait with nothing to start ends only by a probe's answer or the stop request.
constexpr std::chrono::hours kNoStart{1};

// Sleeps until Until, or less when a stop is requested.
void SleepUntil(TClock::time_point Until, const TStopQuery& Stop) {
  for (auto Now = TClock::now(); Now < Until && !Stop(); Now = TClock::now())
    std::this_thread::sleep_for(std::min<TClock::duration>(kStopPoll, Until - Now));
}

}  // namespace

struct TWatchThread::TRoundOut {
  uint64_t Number = 0;
  TWallClock::time_point Started;
  int32_t ProbeTo = 0;
  std::unique_ptr<TProbeBatch> Batch;
};

TWatchThread::TWatchThread(TOwnerThread& Owner) : TThread(Owner), FEndpoints(ServiceEndpoints()) {}

TWatchThread::~TWatchThread() {
  StopAndWait();
}

void TWatchThread::SetInterval(std::chrono::milliseconds Value) noexcept {
  FInterval = Value < kMinWatchInterval ? kMinWatchInterval : Value;
}

std::unique_ptr<TCustomPing> TWatchThread::CreatePing() {
  return CreatePlatformProbe(FProbe);
}

// The rounds keep these rules:
// 1. a round starts every Interval() on a fixed cadence; a start that finds
//    kMaxRoundsInFlight rounds out waits for the oldest, and the starts missed
//    meanwhile are skipped, not made up in a burst;
// 2. a round sends TTL 1 to the route's length at once, to kMaxTtl while the length is
//    unknown: at first, and after a round in which no probe ended the route;
// 3. a round ends when all its probes have, and is reported after every round started
//    before it, so a slow round holds back the later ones;
// 4. its length is the TTL of the first probe that ends the route (echo reply, or an
//    answer other than a TTL expiry), else the last TTL sent; probes above it are
//    dropped, and it is the length of the rounds started after the report. But when a
//    round that looked further (the target's reply went missing) finds the target's
//    echo reply beyond the length known, with nothing but silence between, the target
//    lost another reply at its own TTL and answered a later probe that reached it: the
//    round keeps the known length with its probe there lost, and the replies beyond are
//    dropped (counted, they would hide the loss they follow). A route grown by routers
//    that all stay silent looks the same, and is far rarer than loss at the target;
// 5. a probe's error ends the watch with it, as the round is reported;
// 6. a stop starts nothing more and reports nothing more; the probes out end within
//    their time-out, and a geolocation request out is left to end on its own.
void TWatchThread::Execute() {
  const TStopQuery Stop = [this] { return Terminated(); };
  TResponderLookup Lookup(FTarget, FEndpoints.GeoBaseUrl);
  std::deque<std::unique_ptr<TRoundOut>> Out;
  int32_t Length = 0;
  uint64_t Started = 0;
  auto NextStart = TClock::now();
  while (!Terminated()) {
    const bool AllStarted = FRounds != 0 && Started >= FRounds;
    if (AllStarted && Out.empty())
      break;
    const auto Now = TClock::now();
    const bool CanStart = !AllStarted && Out.size() < kMaxRoundsInFlight;
    if (CanStart && Now >= NextStart) {
      Out.push_back(LaunchRound(++Started, Length == 0 ? kMaxTtl : Length));
      NextStart += FInterval;
      if (NextStart <= Now)
        NextStart += (Now - NextStart) / FInterval * FInterval + FInterval;
      continue;
    }
    auto WakeAt = CanStart ? NextStart : Now + kNoStart;
    if (Lookup.Out())
      WakeAt = std::min(WakeAt, Now + kStopPoll);  // the places need not wait for a round
    if (Out.empty()) {
      SleepUntil(WakeAt, Stop);
    } else if (Out.front()->Batch->WaitForAll(WakeAt, Stop, kStopPoll) && !Terminated()) {
      ReportRound(*Out.front(), Length, Lookup);
      Out.pop_front();
    }
    if (FOnLocation && !Terminated()) {
      DeliverPlaces(Lookup);
      Lookup.Start(TClock::now());
    }
  }
  if (FOnLocation)
    FinishPlaces(Lookup);
}

std::unique_ptr<TWatchThread::TRoundOut> TWatchThread::LaunchRound(uint64_t Number, int32_t ProbeTo) {
  auto Round = std::make_unique<TRoundOut>();
  Round->Number = Number;
  Round->Started = TWallClock::now();
  Round->ProbeTo = ProbeTo;
  Round->Batch =
      std::make_unique<TProbeBatch>(ProbeTo, FFlows, [this](int32_t Ttl, std::span<TFlowAnswer> Answers) {
        const std::unique_ptr<TCustomPing> Ping = CreatePing();
        Ping->SendFlowsUs(FTarget, kEchoTimeout, static_cast<uint8_t>(Ttl), Answers);
      });
  for (int32_t Ttl = 1; Ttl <= ProbeTo; ++Ttl)
    Round->Batch->Launch(Ttl);
  return Round;
}

void TWatchThread::ReportRound(TRoundOut& Out, int32_t& Length, TResponderLookup& Lookup) {
  TRound Round;
  Round.Number = Out.Number;
  Round.Started = Out.Started;
  Round.Probes.reserve(static_cast<size_t>(Out.ProbeTo));
  bool Ended = false;
  for (int32_t Ttl = 1; Ttl <= Out.ProbeTo && !Ended; ++Ttl) {
    const TProbeOutcome Outcome = Out.Batch->Outcome(Ttl);
    if (Outcome.Error)
      std::rethrow_exception(Outcome.Error);
    // The first flow's answer stands for the TTL, unless another flow's ends the route.
    const auto Ending = std::find_if(Outcome.Answers.begin(), Outcome.Answers.end(),
                                     [](const TFlowAnswer& Answer) { return EndsRoute(Answer.Result); });
    const size_t Main =
        Ending == Outcome.Answers.end() ? 0 : static_cast<size_t>(Ending - Outcome.Answers.begin());
    TRoundProbe& Probe = Round.Probes.emplace_back();
    Probe.Ttl = Ttl;
    for (size_t Flow = 0; Flow < Outcome.Answers.size(); ++Flow) {
      const TFlowAnswer& Answer = Outcome.Answers[Flow];
      if (Flow == Main) {
        Probe.Result = Answer.Result;
        if (Answer.Result != prNone) {
          Probe.RttUs = Answer.RttUs;
          Probe.Source = Answer.Source;
          Probe.Unreachable = Answer.Unreachable;
        }
      } else {
        Probe.OtherFlows.push_back(Answer);
      }
      if (Answer.Result != prNone && FOnLocation)
        Lookup.Add(Answer.Source);
    }
    Ended = EndsRoute(Probe.Result);
  }
  const auto Found = static_cast<int32_t>(Round.Probes.size());
  if (Ended && FKnownLength > 0 && Found > FKnownLength && Round.Probes.back().Result == prSuccess &&
      Round.Probes.back().Source == FTarget &&
      std::all_of(Round.Probes.begin() + (FKnownLength - 1), Round.Probes.end() - 1,
                  [](const TRoundProbe& Probe) { return Probe.Result == prNone; })) {
    Round.Probes.resize(static_cast<size_t>(FKnownLength));
  }
  if (Ended)
    FKnownLength = static_cast<int32_t>(Round.Probes.size());
  Length = Ended ? FKnownLength : 0;
  if (FOnRound)
    Synchronize([this, &Round] { FOnRound(this, Round); });
}

bool TWatchThread::DeliverPlaces(TResponderLookup& Lookup) {
  const std::optional<TResponderLookup::TAnswer> Answer = Lookup.Take(TClock::now());
  if (!Answer)
    return true;
  if (!Answer->Error.empty()) {
    if (FOnLookupError)
      Synchronize([this, &Answer] { FOnLookupError(this, Answer->Error); });
    return false;
  }
  Synchronize([this, &Answer] {
    for (const auto& [Address, Location] : Answer->Locations)
      FOnLocation(this, Address, *Location);
  });
  return true;
}

void TWatchThread::FinishPlaces(TResponderLookup& Lookup) {
  while (!Terminated()) {
    if (!DeliverPlaces(Lookup))
      return;  // no retry pause at the end: the failure was reported
    if (!Lookup.Out()) {
      Lookup.Start(TClock::now());
      if (!Lookup.Out())
        return;
    }
    SleepUntil(TClock::now() + kStopPoll, [this] { return Terminated(); });
  }
}

}  // namespace orbitrace
