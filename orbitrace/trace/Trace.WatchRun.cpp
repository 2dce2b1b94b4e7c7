#include "Trace.WatchRun.h"

#include "Core.HostNames.h"
#include "Core.PrintableText.h"
#include "Core.Watch.Thread.h"
#include "Trace.AlertExec.h"
#include "Trace.Alerts.h"
#include "Trace.HistoryRun.h"
#include "Trace.LiveTable.h"
#include "Trace.PlaceHints.h"
#include "Trace.WatchReport.h"
#include "Trace.WatchTable.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

namespace orbitrace {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
// An alert fired during the run (only when rules were given).
constexpr int kExitAlert = 3;
// A stop is seen within a poll of the loop; the round under way then ends within its
// probes' time-out. Far beyond both: only a fault gets here.
constexpr std::chrono::seconds kStopLimit{10};
// The names that are still pending when the rounds end come within their bound.
constexpr std::chrono::milliseconds kNamesLimit = kNameLookupBound + std::chrono::milliseconds(500);
constexpr std::chrono::hours kLoopSlice{1};

// A second signal within this time of the first is the same request sent twice (timeout
// and some supervisors signal the process and its group); later, it is a user who will
// not wait for the report.
constexpr int64_t kRepeatGraceMs = 1000;

// When the first SIGINT or SIGTERM came (monotonic milliseconds), or -1.
std::atomic<int64_t> GInterruptedAtMs{-1};
static_assert(std::atomic<int64_t>::is_always_lock_free, "read and written in a signal handler");

int64_t MonotonicMs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);  // async-signal-safe
  return static_cast<int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

void OnInterrupt(int Signal) {
  const int64_t Now = MonotonicMs();
  int64_t First = -1;
  if (GInterruptedAtMs.compare_exchange_strong(First, Now))
    return;
  if (Now - First >= kRepeatGraceMs)
    _exit(128 + Signal);
}

bool Interrupted() {
  return GInterruptedAtMs.load() >= 0;
}

// The first SIGINT or SIGTERM asks for the report; a later one ends the process at once.
void CatchInterrupts() {
  struct sigaction Action {};
  Action.sa_handler = OnInterrupt;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
}

std::string Report(const TTraceOptions& Options, const TRouteState& State, const std::locale& Locale,
                   const std::optional<std::string>& Error) {
  if (Options.Json)
    return WatchReportJson(State, !Options.Numeric, Error, Options.ProbeUsed()) + "\n";
  if (Options.Csv)
    return WatchReportCsv(State);
  std::string Text;
  for (const std::string& Line : WatchTableLines(State, Locale))
    Text += Line + "\n";
  return Text;
}

// A report of several with the target as the user typed it, after "target"; one
// without an address has null there.
std::string WithQuery(const std::string& Report, const std::string& Text, bool HasAddress) {
  using ojson = nlohmann::ordered_json;
  const ojson Parsed = ojson::parse(Report);
  ojson Out;
  for (const auto& [Key, Value] : Parsed.items()) {
    Out[Key] = Key == "target" && !HasAddress ? ojson(nullptr) : Value;
    if (Key == "target")
      Out["query"] = Text;
  }
  return Out.dump(2, ' ', false, ojson::error_handler_t::replace);
}

struct TWatchRunState {
  bool Ended = false;
  std::optional<std::string> Error;
  // The latest failure of the places' lookups, which the watch outlives.
  std::optional<std::string> LookupError;
};

// One target's watch. A target without an address has no thread: it ended before it
// began, with its error.
struct TWatched {
  std::string Text;
  std::unique_ptr<TRouteState> State;
  TWatchRunState Run;
  TWatchThread* Worker = nullptr;  // frees itself after OnTerminate
  std::optional<TTargetAlerts> Alerts;
};
using TWatchedList = std::vector<std::unique_ptr<TWatched>>;

// Where the rounds are shown while the watch runs: on a terminal the table, drawn
// live; elsewhere a line per round, where it does not mix with a JSON or CSV document.
struct TRoundDisplay {
  std::optional<TLiveTable> Live;
  std::ostream* Lines = nullptr;
  TAlertExec* Exec = nullptr;  // --alert-exec's runner, if any
};

TRoundDisplay ChooseDisplay(const TTraceOptions& Options) {
  TRoundDisplay Display;
  if (!Options.Watch)
    return Display;
  if (::isatty(STDOUT_FILENO))
    Display.Live.emplace(std::cout, STDOUT_FILENO);
  else
    Display.Lines = Options.Json || Options.Csv ? &std::cerr : &std::cout;
  return Display;
}

// The block heading of a target among several: what was typed, its address and how
// its route stands.
std::string TargetHeading(const TWatched& Watched) {
  std::string Heading = "== " + PrintableText(Watched.Text);
  if (!Watched.State)
    return Heading + ": " + PrintableText(Watched.Run.Error.value_or("not watched")) + " ==";
  const TRouteState& State = *Watched.State;
  if (State.Target().ToString() != Watched.Text)
    Heading += " (" + State.Target().ToString() + ")";
  std::string Verdict = "waiting for the first round";
  if (Watched.Run.Error)
    Verdict = "stopped: " + PrintableText(*Watched.Run.Error);
  else if (State.Rounds() > 0 && State.End().Unreachable != TUnreachable::None)
    Verdict = std::string(VerdictName(TVerdict::Unreachable));
  else if (State.Rounds() > 0 && State.TargetReached() && State.Length() > 0)
    Verdict = std::string(VerdictName(State.Verdicts()[State.Length() - 1].Verdict));
  else if (State.Rounds() > 0)
    Verdict = "not reached";
  if (Watched.Alerts)
    for (const std::string& Rule : Watched.Alerts->Firing())
      Verdict += ", alert " + PrintableText(Rule);
  return Heading + ": " + Verdict + " ==";
}

// One frame of the live table. One target fills the terminal as it always did; several
// share its rows evenly, each block its heading and as much of its table as fits.
std::vector<std::string> LiveLines(const TWatchedList& Watched, const TLiveTable& Live,
                                   const std::locale& Locale) {
  if (Watched.size() == 1) {
    // The alerts firing above the table: a line on standard error would be drawn over.
    std::vector<std::string> Lines;
    if (Watched[0]->Alerts)
      for (const std::string& Rule : Watched[0]->Alerts->Firing())
        Lines.push_back("alert firing: " + PrintableText(Rule));
    for (std::string& Line : WatchTableLines(*Watched[0]->State, Locale, Live.Width()))
      Lines.push_back(std::move(Line));
    return Lines;
  }
  const size_t Share = std::max<size_t>(Live.Height() / Watched.size(), 2);
  std::vector<std::string> Lines;
  for (const auto& Target : Watched) {
    std::vector<std::string> Block{TargetHeading(*Target)};
    if (Target->State)
      for (std::string& Line : WatchTableLines(*Target->State, Locale, Live.Width()))
        Block.push_back(std::move(Line));
    Block.resize(std::min(Block.size(), Share));
    Lines.insert(Lines.end(), Block.begin(), Block.end());
  }
  return Lines;
}

// The thread's events feed the target's state and run, the lookups of names and the
// display; they run on Loop's thread.
std::unique_ptr<TWatchThread> MakeThread(TCallLoop& Loop, const TTraceOptions& Options, TWatched& Watched,
                                         const TWatchedList& All, THostNames* Names, TRoundDisplay& Display,
                                         const std::locale& Locale) {
  TRouteState& State = *Watched.State;
  TWatchRunState& Run = Watched.Run;
  auto Thread = std::make_unique<TWatchThread>(Loop);
  Thread->SetTarget(State.Target());
  Thread->SetInterval(State.Interval());
  Thread->SetRounds(Options.Rounds);
  Thread->SetProbe(Options.Probe);
  Thread->SetFlows(Options.Flows);
  Thread->SetMaxUnknown(Options.MaxUnknown.value_or(kDefaultMaxUnknown));
  Thread->SetEndpoints(ServiceEndpoints());
  Thread->SetFreeOnTerminate(true);
  Thread->SetOnRound([&State, &Watched, &All, Names, &Display, &Locale](TThread*, const TRound& Round) {
    const uint64_t ChangesBefore = State.RouteChangeCount();
    State.AddRound(Round);
    RecordRound(State, Round);
    if (Watched.Alerts)
      for (const TAlertEvent& Event :
           Watched.Alerts->AddRound(AlertSampleOf(State, Round, ChangesBefore, TWallClock::now()))) {
        std::cerr << AlertLine(Event) + "\n" << std::flush;
        if (Display.Exec)
          Display.Exec->Post(AlertJson(Event) + "\n");  // a line each, for a log
      }
    if (Names)
      for (const TRoundProbe& Probe : Round.Probes) {
        if (Probe.Result != prNone)
          Names->Lookup(Probe.Source);
        for (const TFlowAnswer& Other : Probe.OtherFlows)
          if (Other.Result != prNone)
            Names->Lookup(Other.Source);
      }
    if (Display.Live)
      Display.Live->Draw(LiveLines(All, *Display.Live, Locale));
    if (Display.Lines)
      *Display.Lines << (All.size() > 1 ? PrintableText(Watched.Text) + " " : std::string())
                     << WatchRoundLine(State, Round) << std::endl;
  });
  Thread->SetOnLocation([&State](TThread*, const TIPAddr& Address, const TLocationItem& Location) {
    State.SetLocation(Address, Location);
  });
  Thread->SetOnLookupError([&Run](TThread*, const std::string& Message) { Run.LookupError = Message; });
  Thread->SetOnTerminate([&Run](TThread* Sender) {
    if (!Sender->FatalError().empty())
      Run.Error = Sender->FatalError();
    Run.Ended = true;
  });
  return Thread;
}

// Several targets' reports as one document: a JSON array whose reports carry the
// target as typed ("query"), or one CSV table with a "target" column at the end; the
// table text block after block.
std::string SeveralReport(const TTraceOptions& Options, const TWatchedList& Watched,
                          const std::locale& Locale) {
  const TRouteState NoRoute(TIPAddr(), Options.Interval.value_or(kDefaultWatchInterval));
  std::string Text;
  if (Options.Json) {
    Text = "[";
    for (size_t I = 0; I < Watched.size(); ++I) {
      const TWatched& Target = *Watched[I];
      std::string Report = WatchReportJson(Target.State ? *Target.State : NoRoute, !Options.Numeric,
                                           Target.Run.Error, Options.ProbeUsed());
      Text += (I ? ",\n" : "\n") + WithQuery(Report, Target.Text, Target.State != nullptr);
    }
    return Text + "\n]\n";
  }
  if (Options.Csv) {
    bool Header = true;
    for (const auto& Target : Watched)
      if (Target->State) {
        Text += WatchReportCsv(*Target->State, Target->Text, Header);
        Header = false;
      }
    return Text;
  }
  for (const auto& Target : Watched) {
    if (!Text.empty())
      Text += "\n";
    Text += TargetHeading(*Target) + "\n";
    if (Target->State)
      for (const std::string& Line : WatchTableLines(*Target->State, Locale))
        Text += Line + "\n";
  }
  return Text;
}

// The targets' watches; one without an address has ended already, with its error.
TWatchedList MakeWatched(const TTraceOptions& Options, const std::vector<TWatchTarget>& Targets) {
  TWatchedList Watched;
  for (const TWatchTarget& Target : Targets) {
    auto& One = *Watched.emplace_back(std::make_unique<TWatched>());
    One.Text = Target.Text;
    if (Target.Address) {
      One.State =
          std::make_unique<TRouteState>(*Target.Address, Options.Interval.value_or(kDefaultWatchInterval));
      if (!Options.Alerts.empty())
        One.Alerts.emplace(Target.Text, Options.Alerts);
    } else {
      One.Run.Error = Target.Error;
      One.Run.Ended = true;
    }
  }
  return Watched;
}

bool AllEnded(const TWatchedList& Watched) {
  return std::all_of(Watched.begin(), Watched.end(), [](const auto& Target) { return Target->Run.Ended; });
}

// Asks the workers still running to stop and waits for them; one that does not stop
// ends the process, with the report as it stands.
void StopWorkers(TCallLoop& Loop, const TTraceOptions& Options, TWatchedList& Watched,
                 const std::locale& Locale) {
  for (const auto& Target : Watched)
    if (!Target->Run.Ended)
      Target->Worker->Terminate();  // still alive: it frees itself only after OnTerminate
  if (Loop.RunUntil([&Watched] { return AllEnded(Watched); }, kStopLimit))
    return;
  for (const auto& Target : Watched)
    if (!Target->Run.Ended)
      Target->Run.Error = "the watch did not stop";
  if (Watched.size() > 1)
    std::cout << SeveralReport(Options, Watched, Locale) << std::flush;
  else
    std::cout << Report(Options, *Watched[0]->State, Locale, Watched[0]->Run.Error) << std::flush;
  std::_Exit(kExitError);  // a worker still runs: leave without tearing it down
}

// The report on standard output, what went wrong on standard error; the exit status.
int PrintReport(const TTraceOptions& Options, const TWatchedList& Watched, const std::locale& Locale,
                const THostNames* Names) {
  const bool Several = Watched.size() > 1;
  if (Several)
    std::cout << SeveralReport(Options, Watched, Locale);
  else
    std::cout << Report(Options, *Watched[0]->State, Locale, Watched[0]->Run.Error);
  // Places and names missing from the report are said to be, but they do not fail the rounds.
  std::optional<std::string> LookupError;
  for (const auto& Target : Watched)
    if (Target->Run.LookupError)
      LookupError = Target->Run.LookupError;
  if (LookupError)
    std::cerr << "orbitrace-trace: places not known: " << PrintableText(*LookupError) << "\n";
  if (const size_t NotLookedUp = Names ? Names->NotLookedUp() : 0)
    std::cerr << "orbitrace-trace: " << NotLookedUpText(NotLookedUp) << "\n";
  bool Failed = false;
  for (const auto& Target : Watched)
    if (Target->Run.Error) {
      std::cerr << "orbitrace-trace: " << (Several ? PrintableText(Target->Text) + ": " : std::string())
                << PrintableText(*Target->Run.Error) << "\n";
      Failed = true;
    }
  if (Failed)
    return kExitError;
  if (!std::cout.flush()) {
    std::cerr << "orbitrace-trace: cannot write the output\n";
    return kExitError;
  }
  for (const auto& Target : Watched)
    if (Target->Alerts && Target->Alerts->Fired())
      return kExitAlert;
  return kExitOk;
}

}  // namespace

std::optional<std::string> EmptyWatchReport(const TTraceOptions& Options, const TIPAddr& Target,
                                            const std::string& Error) {
  if (!Options.Json && !Options.Csv)
    return std::nullopt;
  const TRouteState State(Target, Options.Interval.value_or(kDefaultWatchInterval));
  return Report(Options, State, std::locale::classic(), Error);
}

int RunWatch(const TTraceOptions& Options, const TIPAddr& Target, const std::locale& Locale) {
  return RunWatch(Options, {TWatchTarget{Options.Target, Target, {}}}, Locale);
}

int RunWatch(const TTraceOptions& Options, const std::vector<TWatchTarget>& Targets,
             const std::locale& Locale) {
  CatchInterrupts();
  TCallLoop Loop;
  TWatchedList Watched = MakeWatched(Options, Targets);
  std::optional<THostNames> Names;
  std::optional<TPlaceHints> Hints;  // places from the names, read beside the first round
  if (!Options.Numeric) {
    // A name serves every route that holds its address.
    Names.emplace(Loop, [&Watched](const TIPAddr& Address, const std::string& Name) {
      for (const auto& Target : Watched)
        if (Target->State)
          Target->State->SetName(Address, Name);
    });
    Hints.emplace();
    for (const auto& Target : Watched)
      if (Target->State)
        Target->State->SetNameHintReader(Hints->Reader());
  }
  TRoundDisplay Display = ChooseDisplay(Options);
  std::optional<TAlertExec> Exec;
  if (!Options.AlertExec.empty()) {
    Exec.emplace(Options.AlertExec, [](const std::string& Problem) {
      std::cerr << "orbitrace-trace: " + Problem + "\n" << std::flush;
    });
    Display.Exec = &*Exec;
  }
  // From here each thread owns itself and frees itself after OnTerminate.
  for (const auto& Target : Watched)
    if (Target->State)
      Target->Worker =
          MakeThread(Loop, Options, *Target, Watched, Names ? &*Names : nullptr, Display, Locale).release();
  if (Display.Live) {
    Display.Live->Begin();
    Display.Live->Draw(LiveLines(Watched, *Display.Live, Locale));  // while the first round is out
  }
  for (const auto& Target : Watched)
    if (Target->Worker)
      Target->Worker->Start();

  while (!Loop.RunUntil([&] { return AllEnded(Watched) || Interrupted(); }, kLoopSlice)) {
  }
  if (!AllEnded(Watched))
    StopWorkers(Loop, Options, Watched, Locale);
  if (Names) {
    Loop.RunUntil([&] { return Names->Settled(); }, kNamesLimit);
    // A name found is posted as it settles: served here, or the report would miss it
    // (and the place it gives).
    Loop.ServePosted(std::chrono::milliseconds(0));
  }
  if (Display.Live)
    Display.Live->End();
  if (Exec)
    Exec->Finish();  // each command bounded in time
  if (const std::string Problem = Hints ? Hints->Problem() : ""; !Problem.empty())
    std::cerr << "orbitrace-trace: no places from host names: " << PrintableText(Problem) << "\n";
  return PrintReport(Options, Watched, Locale, Names ? &*Names : nullptr);
}

}  // namespace orbitrace
