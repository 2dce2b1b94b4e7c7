#include "Core.Watch.Thread.h"

#include "Core.Routing.Flows.h"
#include "Core.Routing.ProbeBatch.h"
#include "Core.Watch.Lookup.h"
#include "IPUtil.Linux.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orbitrace {

namespace {

using TClock = std::chrono::steady_clock;

// How often a wait looks at the stop request: seldom enough to cost nothing between
// rounds, often enough to add little to a stop that waits for probes' time-outs anyway.
constexpr std::chrono::milliseconds kStopPoll{100};
// A wait with nothing to start ends only by a probe's answer or the stop request.
constexpr std::chrono::hours kNoStart{1};

// Wakes the watch when a probe of any round comes back. Count tells a notice that
// came before the wait from none.
class TWakeSignal {
public:
  void Notify() {
    {
      std::lock_guard Lock(FMutex);
      ++FCount;
    }
    FChanged.notify_all();
  }
  // Returns at a notice after Seen, at Until, or after StopPoll at the latest.
  void Wait(uint64_t& Seen, TClock::time_point Until) {
    std::unique_lock Lock(FMutex);
    FChanged.wait_until(Lock, std::min(Until, TClock::now() + kStopPoll), [&] { return FCount != Seen; });
    Seen = FCount;
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  uint64_t FCount = 0;
};

}  // namespace

struct TWatchThread::TRoundOut {
  uint64_t Number = 0;
  TWallClock::time_point Started;
  int32_t Launched = 0;  // TTL 1 to Launched are out or back
  // The end the round was launched to: launches past it wait for a router there to
  // show that the route has grown. kMaxTtl while the end is unknown.
  int32_t Bound = kMaxTtl;
  bool Closed = false;  // nothing more will be launched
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
// 2. a round sends at once TTL 1 to the route's end when the rounds found it there,
//    a few TTLs past it (kSearchWindow) once kMissesBeforeSearch rounds in a row
//    missed it, the latest round's length when no end is known, and TTL 1 to
//    kSearchWindow at first;
// 3. it then launches further TTLs while it looks for the end, kSearchWindow at most
//    beyond the lowest TTL still out, and stops at the first TTL that ends the route
//    (echo reply, or an answer other than a TTL expiry), after MaxUnknown() silent
//    TTLs past the last that answered, or at kMaxTtl. Past an end known from earlier
//    rounds it launches only once a router there has answered: the route has grown;
// 4. a round ends when its launches are over and all its probes are back, and is
//    reported after every round started before it, so a slow round holds back the
//    later ones;
// 5. its length is the TTL of the first probe that ends the route; probes above it are
//    dropped. A round that misses the known end and hears no router beyond it keeps
//    that length, its probe there lost: silence is no reason to grow the route, and
//    a target that answers past its own TTL after silence lost a reply at its TTL and
//    answered a later probe (counted, that would hide the loss). A round that ends
//    nowhere reports its trailing silent TTLs as its silent run;
// 6. a probe's error ends the watch with it, as the round is reported;
// 7. a stop starts nothing more and reports nothing more; the probes out end within
//    their time-out, and a geolocation request out is left to end on its own.
void TWatchThread::Execute() {
  TWakeSignal Wake;
  uint64_t WakeSeen = 0;
  const std::function<void()> OnProbeDone = [&Wake] { Wake.Notify(); };
  TResponderLookup Lookup(FTarget, FEndpoints.GeoBaseUrl);
  std::deque<std::unique_ptr<TRoundOut>> Out;
  uint64_t Started = 0;
  auto NextStart = TClock::now();
  while (!Terminated()) {
    const bool AllStarted = FRounds != 0 && Started >= FRounds;
    if (AllStarted && Out.empty())
      break;
    const auto Now = TClock::now();
    const bool CanStart = !AllStarted && Out.size() < kMaxRoundsInFlight;
    if (CanStart && Now >= NextStart) {
      Out.push_back(LaunchRound(++Started, OnProbeDone));
      NextStart += FInterval;
      if (NextStart <= Now)
        NextStart += (Now - NextStart) / FInterval * FInterval + FInterval;
      continue;
    }
    for (const auto& Round : Out)
      Advance(*Round);
    if (!Out.empty() && RoundDone(*Out.front())) {
      ReportRound(*Out.front(), Lookup);
      Out.pop_front();
      continue;
    }
    auto WakeAt = CanStart ? NextStart : Now + kNoStart;
    if (Lookup.Out())
      WakeAt = std::min(WakeAt, Now + kStopPoll);  // the places need not wait for a round
    Wake.Wait(WakeSeen, WakeAt);
    if (FOnLocation && !Terminated()) {
      DeliverPlaces(Lookup);
      Lookup.Start(TClock::now());
    }
  }
  if (FOnLocation)
    FinishPlaces(Lookup);
}

std::unique_ptr<TWatchThread::TRoundOut> TWatchThread::LaunchRound(uint64_t Number,
                                                                   const std::function<void()>& OnProbeDone) {
  auto Round = std::make_unique<TRoundOut>();
  Round->Number = Number;
  Round->Started = TWallClock::now();
  Round->Batch = std::make_unique<TProbeBatch>(
      kMaxTtl, FFlows,
      [this](int32_t Ttl, std::span<TFlowAnswer> Answers) {
        const std::unique_ptr<TCustomPing> Ping = CreatePing();
        Ping->SendFlowsUs(FTarget, kEchoTimeout, static_cast<uint8_t>(Ttl), Answers);
      },
      OnProbeDone);
  int32_t AtOnce = kSearchWindow;
  if (FKnownLength > 0) {
    Round->Bound = FEndMissed >= kMissesBeforeSearch ? FKnownLength + kSearchWindow - 1 : FKnownLength;
    AtOnce = Round->Bound;
  } else if (FLastLength > 0) {
    AtOnce = FLastLength;
  }
  AtOnce = std::min(AtOnce, kMaxTtl);
  for (int32_t Ttl = 1; Ttl <= AtOnce; ++Ttl)
    Round->Batch->Launch(Ttl);
  Round->Launched = AtOnce;
  return Round;
}

void TWatchThread::Advance(TRoundOut& Round) {
  while (!Round.Closed) {
    // What the probes back so far say: the lowest TTL still out, the highest that
    // answered, and whether one ended the route.
    int32_t LowestOut = Round.Launched + 1;
    int32_t LastAnswered = 0;
    for (int32_t Ttl = 1; Ttl <= Round.Launched; ++Ttl) {
      const TProbeOutcome Outcome = Round.Batch->Outcome(Ttl);
      if (!Outcome.Done) {
        LowestOut = std::min(LowestOut, Ttl);
        continue;
      }
      if (Outcome.Error || AnyEndsRoute(Outcome.Answers)) {
        Round.Closed = true;
        return;
      }
      if (AnyAnswered(Outcome.Answers))
        LastAnswered = Ttl;
    }
    const int32_t Next = Round.Launched + 1;
    const bool Grown = LastAnswered >= Round.Bound;
    const bool MayLaunch = Next <= kMaxTtl && Next <= LastAnswered + FMaxUnknown &&
                           Next < LowestOut + kSearchWindow && (Next <= Round.Bound || Grown);
    if (!MayLaunch) {
      Round.Closed = LowestOut > Round.Launched;  // all back: nothing will change
      return;
    }
    Round.Batch->Launch(Next);
    Round.Launched = Next;
  }
}

bool TWatchThread::RoundDone(TRoundOut& Round) {
  return Round.Closed && Round.Batch->AllDone();
}

void TWatchThread::ReportRound(TRoundOut& Out, TResponderLookup& Lookup) {
  TRound Round;
  Round.Number = Out.Number;
  Round.Started = Out.Started;
  Round.Probes.reserve(static_cast<size_t>(Out.Launched));
  bool Ended = false;
  int32_t LastAnswered = 0;
  for (int32_t Ttl = 1; Ttl <= Out.Launched && !Ended; ++Ttl) {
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
      if (Answer.Result != prNone) {
        LastAnswered = Ttl;
        if (FOnLocation)
          Lookup.Add(Answer.Source);
      }
    }
    Ended = EndsRoute(Probe.Result);
  }
  const auto Found = static_cast<int32_t>(Round.Probes.size());
  // Every probe from Ttl on, but the last, went unanswered on every flow.
  const auto SilentFrom = [&Round](int32_t Ttl) {
    return std::all_of(Round.Probes.begin() + (Ttl - 1), Round.Probes.end() - 1, Unanswered);
  };
  const bool KnownEnd = FKnownLength > 0 && Found >= FKnownLength;
  if (KnownEnd && Ended && Found > FKnownLength && Round.Probes.back().Result == prSuccess &&
      Round.Probes.back().Source == FTarget && SilentFrom(FKnownLength)) {
    Round.Probes.resize(static_cast<size_t>(FKnownLength));  // the target's late answer: loss at its TTL
  } else if (KnownEnd && !Ended && LastAnswered < FKnownLength) {
    Round.Probes.resize(static_cast<size_t>(FKnownLength));  // silence past the end: still the end
  } else if (!Ended) {
    Round.SilentRun = Found - LastAnswered;
  }
  if (Ended) {
    FKnownLength = static_cast<int32_t>(Round.Probes.size());
    FEndMissed = 0;
  } else if (KnownEnd && LastAnswered < FKnownLength) {
    ++FEndMissed;
  } else {
    FKnownLength = 0;  // grown past the end, which went silent: look for it afresh
  }
  FLastLength = static_cast<int32_t>(Round.Probes.size());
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
    std::this_thread::sleep_for(kStopPoll);
  }
}

}  // namespace orbitrace
