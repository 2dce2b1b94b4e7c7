#include "Trace.WatchRun.h"

#include "Core.HostNames.h"
#include "Core.PrintableText.h"
#include "Core.Watch.Thread.h"
#include "Trace.LiveTable.h"
#include "Trace.PlaceHints.h"
#include "Trace.WatchReport.h"
#include "Trace.WatchTable.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace orbitrace {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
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

struct TWatchRunState {
  bool Ended = false;
  std::optional<std::string> Error;
  // The latest failure of the places' lookups, which the watch outlives.
  std::optional<std::string> LookupError;
};

// Where the rounds are shown while the watch runs: on a terminal the table, drawn
// live; elsewhere a line per round, where it does not mix with a JSON or CSV document.
struct TRoundDisplay {
  std::optional<TLiveTable> Live;
  std::ostream* Lines = nullptr;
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

// The thread's events feed State, Run, the lookups of names and the display; they run
// on Loop's thread.
std::unique_ptr<TWatchThread> MakeThread(TCallLoop& Loop, const TTraceOptions& Options, TRouteState& State,
                                         TWatchRunState& Run, THostNames* Names, TRoundDisplay& Display,
                                         const std::locale& Locale) {
  auto Thread = std::make_unique<TWatchThread>(Loop);
  Thread->SetTarget(State.Target());
  Thread->SetInterval(State.Interval());
  Thread->SetRounds(Options.Rounds);
  Thread->SetProbe(Options.Probe);
  Thread->SetFlows(Options.Flows);
  Thread->SetMaxUnknown(Options.MaxUnknown.value_or(kDefaultMaxUnknown));
  Thread->SetEndpoints(ServiceEndpoints());
  Thread->SetFreeOnTerminate(true);
  Thread->SetOnRound([&State, Names, &Display, &Locale](TThread*, const TRound& Round) {
    State.AddRound(Round);
    if (Names)
      for (const TRoundProbe& Probe : Round.Probes) {
        if (Probe.Result != prNone)
          Names->Lookup(Probe.Source);
        for (const TFlowAnswer& Other : Probe.OtherFlows)
          if (Other.Result != prNone)
            Names->Lookup(Other.Source);
      }
    if (Display.Live)
      Display.Live->Draw(WatchTableLines(State, Locale, Display.Live->Width()));
    if (Display.Lines)
      *Display.Lines << WatchRoundLine(State, Round) << std::endl;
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

// The report on standard output, what went wrong on standard error; the exit status.
int PrintReport(const TTraceOptions& Options, const TRouteState& State, const std::locale& Locale,
                const TWatchRunState& Run, const THostNames* Names) {
  std::cout << Report(Options, State, Locale, Run.Error);
  // Places and names missing from the report are said to be, but they do not fail the rounds.
  if (Run.LookupError)
    std::cerr << "orbitrace-trace: places not known: " << PrintableText(*Run.LookupError) << "\n";
  if (const size_t NotLookedUp = Names ? Names->NotLookedUp() : 0)
    std::cerr << "orbitrace-trace: " << NotLookedUpText(NotLookedUp) << "\n";
  if (Run.Error) {
    std::cerr << "orbitrace-trace: " << PrintableText(*Run.Error) << "\n";
    return kExitError;
  }
  if (!std::cout.flush()) {
    std::cerr << "orbitrace-trace: cannot write the output\n";
    return kExitError;
  }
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
  CatchInterrupts();
  TCallLoop Loop;
  TRouteState State(Target, Options.Interval.value_or(kDefaultWatchInterval));
  TWatchRunState Run;
  std::optional<THostNames> Names;
  std::optional<TPlaceHints> Hints;  // places from the names, read beside the first round
  if (!Options.Numeric) {
    Names.emplace(
        Loop, [&State](const TIPAddr& Address, const std::string& Name) { State.SetName(Address, Name); });
    Hints.emplace();
    State.SetNameHintReader(Hints->Reader());
  }
  TRoundDisplay Display = ChooseDisplay(Options);
  // From here the thread owns itself and frees itself after OnTerminate.
  TWatchThread* Worker =
      MakeThread(Loop, Options, State, Run, Names ? &*Names : nullptr, Display, Locale).release();
  if (Display.Live) {
    Display.Live->Begin();
    Display.Live->Draw(
        WatchTableLines(State, Locale, Display.Live->Width()));  // while the first round is out
  }
  Worker->Start();

  while (!Loop.RunUntil([&] { return Run.Ended || Interrupted(); }, kLoopSlice)) {
  }
  if (!Run.Ended) {
    Worker->Terminate();  // still alive: it frees itself only after OnTerminate
    if (!Loop.RunUntil([&] { return Run.Ended; }, kStopLimit)) {
      std::cout << Report(Options, State, Locale, std::string("the watch did not stop")) << std::flush;
      std::_Exit(kExitError);  // the worker still runs: leave without tearing it down
    }
  }
  if (Names) {
    Loop.RunUntil([&] { return Names->Settled(); }, kNamesLimit);
    // A name found is posted as it settles: served here, or the report would miss it
    // (and the place it gives).
    Loop.ServePosted(std::chrono::milliseconds(0));
  }
  if (Display.Live)
    Display.Live->End();
  if (const std::string Problem = Hints ? Hints->Problem() : ""; !Problem.empty())
    std::cerr << "orbitrace-trace: no places from host names: " << PrintableText(Problem) << "\n";
  return PrintReport(Options, State, Locale, Run, Names ? &*Names : nullptr);
}

}  // namespace orbitrace
