// orbitrace-trace: traces a route with the route engine, as the window does, and
// prints it as it comes, or as one JSON document with --json; or watches it round after
// round (Trace.WatchRun).

#include "Core.HostNames.h"
#include "Core.PrintableText.h"
#include "Core.Routing.h"
#include "Core.Watch.Thread.h"
#include "IPUtil.Linux.Privilege.h"
#include "IPUtil.Linux.h"
#include "Trace.Format.h"
#include "Trace.HistoryRun.h"
#include "Trace.NameHintsRun.h"
#include "Trace.NetLoader.h"
#include "Trace.Options.h"
#include "Trace.Output.h"
#include "Trace.PlaceHints.h"
#include "Trace.ProbeChoice.h"
#include "Trace.Target.h"
#include "Trace.WatchRun.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <optional>
#include <string>
#include <vector>

using namespace orbitrace;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Far beyond 29 echo time-outs plus two HTTP time-outs: only a fault gets here.
constexpr std::chrono::minutes kRunLimit{10};

// What the run left for the owner: filled by the handlers on this thread.
struct TRunState {
  bool Ended = false;
  TComputerList Hops;
  TLocationList Locations;
  std::optional<TTraceSummary> Summary;
  std::optional<TTraceMap> Asked;  // the size piece of the map request
  std::optional<TTraceMap> Map;    // set when the image came
  std::optional<std::string> Error;
};

int Fail(const TTraceOptions& Options, const TIPAddr& TargetAddress, const std::string& Target,
         const std::string& Message) {
  std::cerr << "orbitrace-trace: " << PrintableText(Message) << "\n";
  if (Options.Watching()) {
    if (const auto Report = EmptyWatchReport(Options, TargetAddress, Message))
      std::cout << *Report << std::flush;
    return kExitError;
  }
  if (Options.Json)
    std::cout << TraceReportJson(Target, TComputerList(), TLocationList(), std::nullopt, std::nullopt,
                                 Message)
              << std::endl;
  return kExitError;
}

// The handlers run on this thread (the loop's), one at a time, while the worker waits.
void WireHandlers(TRoutingThread& Thread, const TTraceOptions& Options, const std::locale& Locale,
                  TRunState& State, TTraceOutput& Output, THostNames* Names) {
  const bool Lines = !Options.Json;
  Thread.SetOnComputer([Lines, &Locale, &Output, Names](TThread*, int32_t Ttl, const TComputerItem& Hop) {
    if (Hop.Result() == prNone) {
      if (Lines)
        Output.Add(HopLine(Ttl, Hop, Locale));
      return;
    }
    if (Names)
      Names->Lookup(Hop.IPAddr());
    if (Lines)
      Output.AddHop(HopLine(Ttl, Hop, Locale), Hop.IPAddr());
  });
  Thread.SetOnLocation([Lines, &Output](TThread*, const TIPAddr& Address, const TLocationItem& Location) {
    const std::string Line = PlaceLine(Address, Location);
    if (Lines && !Line.empty())
      Output.Add(Line);
  });
  Thread.SetOnRouteSum(
      [Lines, &Locale, &State, &Output](TThread* Sender, uint32_t Distance, uint32_t Rtt, uint32_t Hops) {
        auto* Worker = static_cast<TRoutingThread*>(Sender);
        State.Summary = TTraceSummary{Distance, TargetRttMs(Worker->ComputerList()), Hops};
        if (!Lines)
          return;
        // Under the place lines: the places that cannot be true.
        for (const std::string& Note : ImplausibleNotes(Worker->ComputerList(), Worker->LocationList()))
          Output.Add(Note);
        for (const std::string& Note : RejectedHintNotes(Worker->ComputerList(), Worker->LocationList()))
          Output.Add(Note);
        Output.Add(DistanceLine(Distance, Locale));
        Output.Add(RoundTripLabel(Rtt, TargetAnswered(Worker->ComputerList())));
        Output.Add(HopsLabel(Hops));
      });
  Thread.SetOnTerminate([&State](TThread* Sender) {
    auto* Worker = static_cast<TMappingThread*>(Sender);
    State.Hops.CloneFrom(Worker->ComputerList());
    State.Locations.CloneFrom(Worker->LocationList());
    // The error that ended the run, kept by the thread: said, never swallowed.
    if (!Worker->FatalError().empty())
      State.Error = Worker->FatalError();
    State.Ended = true;
  });
}

// Only with --map: without these handlers the engine asks for no map at all.
void WireMapHandlers(TRoutingThread& Thread, const TTraceOptions& Options, TRunState& State) {
  Thread.SetOnGetImage([MapSize = Options.Size, &State](TThread*, TSize& Size) {
    if (MapSize)
      Size = *MapSize;
    const TMapRequestSize Asked = MapRequestSize(Size);
    State.Asked = TTraceMap{Asked.Width, Asked.Height, Asked.Scale, 0};
  });
  Thread.SetOnMapImage([MapFile = Options.MapFile, &State](TThread*, const std::string& Image) {
    State.Map = State.Asked.value_or(TTraceMap{});
    State.Map->Bytes = Image.size();
    std::ofstream Out(MapFile, std::ios::binary | std::ios::trunc);
    Out.write(Image.data(), static_cast<std::streamsize>(Image.size()));
    Out.close();
    if (!Out)
      State.Error = "Cannot write the map to " + MapFile + ": " + std::strerror(errno);
  });
}

// Several targets, looked up in turn: one without an address is reported with the
// others' reports, which go on. The probe kind follows the first found target's family.
int WatchSeveral(TTraceOptions& Options, const std::locale& Locale) {
  std::vector<TWatchTarget> Targets;
  const TIPAddr* First = nullptr;
  for (const std::string& Text : Options.Targets) {
    const TTargetAnswer Answer = LookUpTarget(Text, Options.IPv6 ? atIPv6 : atIPv4);
    TWatchTarget& Target = Targets.emplace_back(TWatchTarget{Text, std::nullopt, {}});
    if (Answer.Outcome == TTargetAnswer::taUnknown)
      Target.Error = "Unknown name: " + Text;
    else if (Answer.Outcome == TTargetAnswer::taFailed)
      Target.Error = "Name lookup failed: " + Answer.Reason;
    else
      Target.Address = Answer.Address;
  }
  for (const TWatchTarget& Target : Targets)
    if (Target.Address && !First)
      First = &*Target.Address;
  if (First) {
    const TProbeChoice Probe = ChooseProbe(Options.Probe, Options.ProbeChosen, First->Ver, IcmpEchoAllowed);
    if (!Probe.Note.empty())
      std::cerr << "orbitrace-trace: " << Probe.Note << "\n";
    Options.Probe = Probe.Spec;
    Options.ProbeFallback = Probe.Note;
  }
  std::optional<TNetLoader> Network;
  try {
    Network.emplace(TMapData::OnFirstRequest);
  } catch (const std::exception& E) {
    for (TWatchTarget& Target : Targets)
      if (Target.Address) {
        Target.Address.reset();
        Target.Error = E.what();
      }
  }
  if (Network)
    SetServiceEndpoints(Network->Endpoints());
  return RunWatch(Options, Targets, Locale);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else runs beside it: what may ever hold CAP_NET_RAW is this.
  try {
    ReserveEchoSocketsAndDropPrivileges(kMaxWatchProbesInFlight);
  } catch (const std::exception& E) {
    std::cerr << "orbitrace-trace: will not run with capabilities it cannot give up: " << E.what() << "\n";
    return kExitError;
  }
  // Asked for, the usage is the output; given by mistake, it goes with the error.
  for (int I = 1; I < argc && std::strcmp(argv[I], "--") != 0; ++I)
    if (std::strcmp(argv[I], "--help") == 0 || std::strcmp(argv[I], "-h") == 0) {
      std::cout << kTraceUsage;
      return std::cout.flush() ? kExitOk : kExitError;
    }
  TTraceOptions Options;
  if (const std::string Mistake = ParseTraceArguments(argc, argv, Options); !Mistake.empty()) {
    std::cerr << "orbitrace-trace: " << PrintableText(Mistake) << "\n" << kTraceUsage;
    return kExitUsage;
  }
  if (Options.NameHints)
    return RunNameHints();
  if (!Options.History.empty())
    return RunHistory(Options);
  if (const std::string Mistake = EnableHistory(Options); !Mistake.empty()) {
    std::cerr << "orbitrace-trace: " << PrintableText(Mistake) << "\n";
    return kExitUsage;
  }
  const std::locale Locale = UserLocale();
  if (Options.Targets.size() > 1)
    return WatchSeveral(Options, Locale);

  const TTargetAnswer Answer = LookUpTarget(Options.Target, Options.IPv6 ? atIPv6 : atIPv4);
  if (Answer.Outcome == TTargetAnswer::taUnknown) {
    std::cerr << "Unknown name: " << Options.Target << "\n";
    return kExitUsage;
  }
  if (Answer.Outcome == TTargetAnswer::taFailed) {
    // Not the user's mistake: the same command may work once the name server answers.
    std::cerr << "Name lookup failed: " << Answer.Reason << "\n";
    return kExitError;
  }
  const TIPAddr& Target = Answer.Address;
  const std::string TargetText = Target.ToString();
  const TProbeChoice Probe = ChooseProbe(Options.Probe, Options.ProbeChosen, Target.Ver, IcmpEchoAllowed);
  if (!Probe.Note.empty())
    std::cerr << "orbitrace-trace: " << Probe.Note << "\n";
  Options.Probe = Probe.Spec;
  Options.ProbeFallback = Probe.Note;

  // The services and the HTTP client load beside the first probes; the own map service
  // reads its data only for a run that will ask for a map.
  std::optional<TNetLoader> Network;
  try {
    Network.emplace(Options.MapFile.empty() ? TMapData::OnFirstRequest : TMapData::Preload);
  } catch (const std::exception& E) {
    return Fail(Options, Target, TargetText, E.what());
  }
  SetServiceEndpoints(Network->Endpoints());
  if (Options.Watching())
    return RunWatch(Options, Target, Locale);

  TCallLoop Loop;
  TRunState State;
  // Lookups run beside the trace; a hop's line waits for its name at most their bound.
  std::optional<THostNames> Names;
  std::optional<TPlaceHints> Hints;  // places from the names, read beside the probes
  if (!Options.Numeric) {
    Names.emplace(Loop, nullptr);
    Hints.emplace();
  }
  TTraceOutput Output(std::cout, Names ? &*Names : nullptr);
  auto Thread = std::make_unique<TRoutingThread>(Loop);
  Thread->SetTarget(Target);
  Thread->SetParallel(Options.Parallel);
  Thread->SetProbe(Options.Probe);
  Thread->SetFlows(Options.Flows);
  if (Names)
    Thread->SetNameHints(
        [&Names](const TIPAddr& Address, std::string* Name) { return Names->State(Address, Name); },
        Hints->Reader());
  Thread->SetFreeOnTerminate(true);
  WireHandlers(*Thread, Options, Locale, State, Output, Names ? &*Names : nullptr);
  if (!Options.MapFile.empty())
    WireMapHandlers(*Thread, Options, State);
  // From here the thread owns itself and frees itself after OnTerminate.
  TRoutingThread* Worker = Thread.release();
  Worker->Start();

  const auto Finished = [&] {
    const bool Written = Output.Flush();
    return State.Ended && Written && (!Names || Names->Settled());
  };
  if (!Loop.RunUntil(Finished, kRunLimit)) {
    std::cerr << "orbitrace-trace: the trace did not end within "
              << std::chrono::duration_cast<std::chrono::seconds>(kRunLimit).count() << " s\n";
    std::_Exit(kExitError);  // the worker still runs: leave without tearing it down
  }
  if (Options.Json) {
    std::optional<std::map<std::string, std::string>> HopNames;
    if (Names) {
      HopNames.emplace();
      for (const auto& Hop : State.Hops) {
        std::string Name;
        if (Hop->Result() != prNone && Names->State(Hop->IPAddr(), &Name) == THostNames::nsNamed)
          (*HopNames)[Hop->IPAddr().ToString()] = Name;
      }
    }
    std::cout << TraceReportJson(TargetText, State.Hops, State.Locations, State.Summary, State.Map,
                                 State.Error, HopNames, Options.ProbeUsed())
              << std::endl;
  }
  if (const size_t NotLookedUp = Names ? Names->NotLookedUp() : 0)
    std::cerr << "orbitrace-trace: " << NotLookedUpText(NotLookedUp) << "\n";
  if (const std::string Problem = Hints ? Hints->Problem() : ""; !Problem.empty())
    std::cerr << "orbitrace-trace: no places from host names: " << PrintableText(Problem) << "\n";
  if (State.Error) {
    // An error may quote a service's reply.
    std::cerr << "orbitrace-trace: " << PrintableText(*State.Error) << "\n";
    return kExitError;
  }
  // A refused map ends the run normally, but a file left as it was must not pass for
  // this route's map.
  if (!Options.MapFile.empty() && !State.Map)
    std::cerr << "orbitrace-trace: no map image came; " << Options.MapFile << " was not written\n";
  if (!std::cout.flush()) {
    std::cerr << "orbitrace-trace: cannot write the output\n";
    return kExitError;
  }
  return kExitOk;
}
