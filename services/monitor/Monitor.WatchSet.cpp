/*
 * Keeps one watch for each listed target. Apply resolves each new target, builds its route state
 * and any alerts, and starts a worker through the injected starter; targets whose key stays move
 * into the new map with their figures. Rounds arrive on the loop thread this object owns, or from
 * the caller through AddRound, and update the state, the per-hop times, the counters and the
 * alerts, all under FLock, which Metrics, Keys and Rounds also take. Dropped entries wait in
 * FRetired until their worker ends, and Stop terminates every worker, waits for each to end, then
 * joins the loop thread.
 */
#include "Monitor.WatchSet.h"

#include "Monitor.Metrics.h"
#include "Trace.Target.h"

#include <algorithm>
#include <future>

namespace orbitrace {

namespace {

// A stop is seen within a round; the round under way then ends within its probes'
// time-out. Far beyond both: only a fault gets here.
constexpr std::chrono::seconds kStopLimit{10};
// Longest single RunUntil wait; RunLoop simply calls again when a slice passes without a stop.
constexpr std::chrono::hours kLoopSlice{1};

// Tries IPv4, then IPv6. A found answer returns at once, and a failed one ends the search with its
// reason. Any other outcome moves on to the next family; when neither family yields an address,
// Error names the text.
std::optional<TIPAddr> LookUp(const std::string& Text, std::string& Error) {
  for (TAddrType Type : {atIPv4, atIPv6}) {
    const TTargetAnswer Answer = LookUpTarget(Text, Type);
    if (Answer.Outcome == TTargetAnswer::taFound)
      return Answer.Address;
    if (Answer.Outcome == TTargetAnswer::taFailed) {
      Error = Answer.Reason;
      return std::nullopt;
    }
  }
  Error = "no address known for " + Text;
  return std::nullopt;
}

// Default TStartWorker. It sets up a TWatchThread from the spec's interval, probe and flows, with
// no endpoints. Through SetFreeOnTerminate the thread owns itself, so the returned pointer is only
// a handle until OnTerminate has run.
TThread* StartWatchThread(TOwnerThread& Owner, const TWatchSpec& Spec, const TIPAddr& Address,
                          TOnRound OnRound, TNotifyEvent OnTerminate) {
  auto Thread = std::make_unique<TWatchThread>(Owner);
  Thread->SetTarget(Address);
  Thread->SetInterval(Spec.Interval);
  Thread->SetProbe(Spec.Probe);
  Thread->SetFlows(Spec.Flows);
  Thread->SetEndpoints({});
  Thread->SetOnLookupError([](TThread*, const std::string&) {});  // no places wanted
  Thread->SetOnRound(std::move(OnRound));
  Thread->SetOnTerminate(std::move(OnTerminate));
  Thread->SetFreeOnTerminate(true);
  Thread->Start();
  return Thread.release();  // frees itself after OnTerminate
}

// Lets Apply tell whether a reload changed a kept target's rules by comparing vectors; because
// order counts, reordered rules count as a change.
std::vector<std::string> RuleTexts(const std::vector<TAlertRule>& Rules) {
  std::vector<std::string> Texts;
  for (const TAlertRule& Rule : Rules)
    Texts.push_back(Rule.Text);
  return Texts;
}

}  // namespace

// One target. State and Alerts exist only once resolution succeeded, and the worker's OnTerminate
// writes Worker and Ended under FLock.
struct TWatchSet::TEntry {
  TWatchSpec Spec;
  std::unique_ptr<TRouteState> State;  // null while the target has no address
  std::optional<TTargetAlerts> Alerts;
  // Indexed by TTL minus 1: the last time that hop lay within the route's length.
  std::vector<TWallClock::time_point> InRouteAt;
  uint64_t TargetSent = 0;
  uint64_t TargetReceived = 0;
  TThread* Worker = nullptr;  // frees itself after OnTerminate
  // Starts true, so an entry that never got a thread counts as ended both for Stop and for freeing
  // from FRetired.
  bool Ended = true;          // no thread runs for it
};

// An empty Resolve or StartWorker falls back to LookUp or StartWatchThread. The constructor waits
// until the loop thread has published FLoop, so the first Apply can already pass *FLoop as the
// owner.
TWatchSet::TWatchSet(TLog Log, TResolve Resolve, TStartWorker StartWorker)
    : FLog(std::move(Log)),
      FResolve(Resolve ? std::move(Resolve) : TResolve(LookUp)),
      FStartWorker(StartWorker ? std::move(StartWorker) : TStartWorker(StartWatchThread)) {
  std::promise<void> Ready;
  // Ready is captured by reference; this holds because the constructor does not return before
  // set_value.
  FLoopThread = std::thread([this, &Ready] {
    TCallLoop Loop;  // its owner thread is this one
    {
      std::lock_guard Guard(FLock);
      FLoop = &Loop;
    }
    Ready.set_value();
    RunLoop();
    // Cleared under the lock; Stop has copied FLoop out before joining.
    std::lock_guard Guard(FLock);
    FLoop = nullptr;
  });
  Ready.get_future().wait();
}

TWatchSet::~TWatchSet() {
  Stop();
}

// A RunUntil that returns true, once FStopLoop is seen, ends the loop; a slice that passes gives
// false, and the empty body goes on to the next slice.
void TWatchSet::RunLoop() {
  while (!FLoop->RunUntil(
      [this] {
        std::lock_guard Guard(FLock);
        return FStopLoop;
      },
      kLoopSlice)) {
  }
}

// Runs without FLock, as Apply lets it go around this call. A target that does not resolve is
// logged and kept with no state and no worker, so it shows no figures; a kept key is never started
// again by Apply.
void TWatchSet::StartEntry(TEntry& Entry) {
  std::string Error;
  const std::optional<TIPAddr> Address = FResolve(Entry.Spec.Target, Error);
  if (!Address) {
    FLog(Entry.Spec.Target + ": not watched: " + Error);
    return;
  }
  Entry.State = std::make_unique<TRouteState>(*Address, Entry.Spec.Interval);
  if (!Entry.Spec.Alerts.empty())
    Entry.Alerts.emplace(Entry.Spec.Target, Entry.Spec.Alerts);
  // The callbacks keep the entry's address; the entry moves between maps only as a unique_ptr, and
  // is freed from FRetired only once Ended.
  TEntry* Self = &Entry;
  // Set before the worker starts, so only the worker's own end sets it back.
  Entry.Ended = false;
  Entry.Worker = FStartWorker(
      *FLoop, Entry.Spec, *Address,
      [this, Self](TThread*, const TRound& Round) { this->Round(*Self, Round); },
      [this, Self](TThread* Sender) {
        std::lock_guard Guard(FLock);
        if (!Sender->FatalError().empty())
          FLog(Self->Spec.Target + ": the watch stopped: " + Sender->FatalError());
        Self->Ended = true;
        Self->Worker = nullptr;
        FChanged.notify_all();
      });
  // A starter that starts none, as tests give, returns null; the entry then counts as ended, while
  // AddRound can still feed it rounds.
  if (!Entry.Worker)
    Entry.Ended = true;
}

// Builds Next in the specs' order. A key found in FLive moves over, with its alerts rebuilt only
// when the rule texts differ and only for an entry that has state; any other key gets a fresh
// entry that is started. What is left in FLive afterwards is what the file dropped.
void TWatchSet::Apply(const std::vector<TWatchSpec>& Specs) {
  // Names are looked up with the lock let go: a slow name server must not hold the scrapes.
  std::map<std::string, std::unique_ptr<TEntry>> Next;
  std::unique_lock Guard(FLock);
  // Stopped watches whose threads have ended are freed here.
  std::erase_if(FRetired, [](const auto& Entry) { return Entry->Ended; });
  for (const TWatchSpec& Spec : Specs) {
    auto Kept = FLive.find(Spec.Key());
    if (Kept != FLive.end()) {
      TEntry& Entry = *Kept->second;
      if (RuleTexts(Entry.Spec.Alerts) != RuleTexts(Spec.Alerts)) {
        Entry.Alerts.reset();
        if (!Spec.Alerts.empty() && Entry.State)
          Entry.Alerts.emplace(Spec.Target, Spec.Alerts);
      }
      if (Entry.Spec.Interval != Spec.Interval)
        FLog(Spec.Target + ": keeps its interval of " + std::to_string(Entry.Spec.Interval.count()) +
             "ms; remove the target and reload, then add it again, to change it");
      // A running thread's interval cannot change, so the kept entry takes every other field from
      // the file but keeps its old interval.
      const auto Interval = Entry.Spec.Interval;
      Entry.Spec = Spec;
      Entry.Spec.Interval = Interval;
      Next[Spec.Key()] = std::move(Kept->second);
      FLive.erase(Kept);
      continue;
    }
    auto Entry = std::make_unique<TEntry>();
    Entry->Spec = Spec;
    // The fresh entry is in no map yet, so no other thread reaches it while the lock is let go.
    Guard.unlock();
    StartEntry(*Entry);
    Guard.lock();
    FLog(Spec.Target + ": watched (" + ProbeKindName(Spec.Probe.Kind) + ", every " +
         std::to_string(Spec.Interval.count()) + "ms)");
    Next[Spec.Key()] = std::move(Entry);
  }
  // Each entry left here is terminated; one whose thread has not ended moves to FRetired, and any
  // other is freed when FLive is replaced.
  for (auto& [Key, Entry] : FLive) {
    FLog(Entry->Spec.Target + ": no longer watched");
    if (Entry->Worker)
      Entry->Worker->Terminate();
    if (!Entry->Ended)
      FRetired.push_back(std::move(Entry));
  }
  FLive = std::move(Next);
}

// An entry without state, one whose target did not resolve, ignores its rounds.
void TWatchSet::Round(TEntry& Entry, const TRound& Round) {
  std::lock_guard Guard(FLock);
  if (!Entry.State)
    return;
  TRouteState& State = *Entry.State;
  const uint64_t ChangesBefore = State.RouteChangeCount();
  State.AddRound(Round);
  const TWallClock::time_point Now = TWallClock::now();
  // InRouteAt only grows, so a hop keeps its last time after the route shortens; each TTL up to
  // the current length is stamped now.
  if (Entry.InRouteAt.size() < State.Hops().size())
    Entry.InRouteAt.resize(State.Hops().size());
  for (int32_t Ttl = 1; Ttl <= State.Length() && Ttl <= static_cast<int32_t>(Entry.InRouteAt.size()); ++Ttl)
    Entry.InRouteAt[Ttl - 1] = Now;
  // The change count from before AddRound goes with the sample, so it can be set against the
  // state's count after it.
  const TAlertSample Sample = AlertSampleOf(State, Round, ChangesBefore, Now);
  Entry.TargetSent += Sample.Sent;
  Entry.TargetReceived += Sample.Received;
  if (Entry.Alerts)
    for (const TAlertEvent& Event : Entry.Alerts->AddRound(Sample))
      FLog(AlertLine(Event));
}

// The entry pointer is taken under the lock and used after it is let go; Round then takes the lock
// again.
void TWatchSet::AddRound(const std::string& Key, const TRound& Round) {
  TEntry* Entry = nullptr;
  {
    std::lock_guard Guard(FLock);
    const auto Found = FLive.find(Key);
    if (Found == FLive.end())
      return;
    Entry = Found->second.get();
  }
  this->Round(*Entry, Round);
}

// Renders while still holding the lock, since One.State points into the live state. Each rule of
// the spec is listed in its own order, marked firing when its text is among Firing().
std::string TWatchSet::Metrics() const {
  std::lock_guard Guard(FLock);
  std::vector<TTargetFigures> Figures;
  for (const auto& [Key, Entry] : FLive) {
    if (!Entry->State)
      continue;
    TTargetFigures& One = Figures.emplace_back();
    One.Target = Entry->Spec.Target;
    One.State = Entry->State.get();
    One.InRouteAt = Entry->InRouteAt;
    One.TargetSent = Entry->TargetSent;
    One.TargetReceived = Entry->TargetReceived;
    if (Entry->Alerts) {
      const std::vector<std::string> Firing = Entry->Alerts->Firing();
      for (const TAlertRule& Rule : Entry->Spec.Alerts)
        One.Alerts.push_back({Rule.Text, std::find(Firing.begin(), Firing.end(), Rule.Text) != Firing.end()});
    }
  }
  return RenderWatchMetrics(Figures, TWallClock::now());
}

// FLive is a std::map, so the keys come out sorted.
std::vector<std::string> TWatchSet::Keys() const {
  std::lock_guard Guard(FLock);
  std::vector<std::string> Keys;
  for (const auto& [Key, Entry] : FLive)
    Keys.push_back(Key);
  return Keys;
}

std::optional<uint64_t> TWatchSet::Rounds(const std::string& Key) const {
  std::lock_guard Guard(FLock);
  const auto Found = FLive.find(Key);
  if (Found == FLive.end() || !Found->second->State)
    return std::nullopt;
  return Found->second->State->Rounds();
}

// A second call finds the loop thread already joined and returns at once.
void TWatchSet::Stop() {
  std::unique_lock Guard(FLock);
  if (!FLoopThread.joinable())
    return;
  for (auto& [Key, Entry] : FLive)
    if (Entry->Worker)
      Entry->Worker->Terminate();
  // Checks both maps; OnTerminate sets Ended and notifies FChanged under FLock, which the wait
  // lets go while it sleeps.
  const auto AllEnded = [this] {
    for (const auto& [Key, Entry] : FLive)
      if (!Entry->Ended)
        return false;
    for (const auto& Entry : FRetired)
      if (!Entry->Ended)
        return false;
    return true;
  };
  // Once the limit passes, the stop goes on anyway and only logs.
  if (!FChanged.wait_for(Guard, kStopLimit, AllEnded))
    FLog("a watch did not stop within " + std::to_string(kStopLimit.count()) + "s");
  // FLoop is copied before unlocking because the loop thread clears it under the lock as it ends.
  FStopLoop = true;
  TCallLoop* Loop = FLoop;
  Guard.unlock();
  Loop->Post([] {});  // wakes the loop to see the stop
  FLoopThread.join();
}

}  // namespace orbitrace
