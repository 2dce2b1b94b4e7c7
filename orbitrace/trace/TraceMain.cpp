// orbitrace-trace: traces a route with the route engine, as the window does, and
// prints it as it comes, or as one JSON document with --json.

#include "Core.HostNames.h"
#include "Core.PrintableText.h"
#include "Core.Routing.h"
#include "IPUtil.Linux.Privilege.h"
#include "Trace.Format.h"
#include "Trace.NetLoader.h"
#include "Trace.Output.h"
#include "Trace.Target.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <optional>
#include <string>

using namespace orbitrace;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Far beyond 29 echo time-outs plus two HTTP time-outs: only a fault gets here.
constexpr std::chrono::minutes kRunLimit{10};
// Larger maps are refused by any map service, and the sides must fit its numbers.
constexpr int32_t kMaxMapSide = 4096;

const char* const kUsage =
    "usage: orbitrace-trace [-6] [-n] [--json] [--map FILE] [--size WxH] [--parallel[=N]] TARGET\n"
    "       orbitrace-trace --help\n"
    "  TARGET      host name, address, or web address (only its host is used)\n"
    "  -6          look the name up as IPv6\n"
    "  -n          numbers only: no reverse lookups of the hops' addresses\n"
    "  --json      print one JSON document at the end instead of lines\n"
    "  --map FILE  write the map image to FILE\n"
    "  --size WxH  map size to ask for (default 640x640)\n"
    "  --parallel[=N]  up to N probes in flight (1 to 29, default 16); the hops, their\n"
    "              order and the route's end are the same as one probe at a time\n"
    "Services: ORBITRACE_GEO_URL and ORBITRACE_MAP_URL (base URLs, e.g. an orbitrace-server);\n"
    "  for one not set, the program's own service on a loopback port. ORBITRACE_CA_FILE: an\n"
    "  extra CA bundle to trust for HTTPS.\n";

struct TOptions {
  bool IPv6 = false;
  bool Numeric = false;
  bool Json = false;
  std::string MapFile;
  std::optional<TSize> Size;
  int32_t Parallel = 1;
  std::string Target;
};

// "--parallel" alone or "--parallel=N", N from 1 to kMaxTtl.
bool ParseParallel(const std::string& Argument, int32_t& Parallel) {
  if (Argument == "--parallel") {
    Parallel = kDefaultParallelProbes;
    return true;
  }
  const std::string Prefix = "--parallel=";
  const std::string Digits = Argument.substr(Prefix.size());
  if (Digits.empty() || Digits.size() > 2 || Digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  Parallel = std::stoi(Digits);
  return Parallel >= 1 && Parallel <= kMaxTtl;
}

bool ParseSize(const std::string& Text, TSize& Size) {
  const size_t X = Text.find('x');
  if (X == std::string::npos || X == 0 || X + 1 >= Text.size())
    return false;
  if (Text.find_first_not_of("0123456789x") != std::string::npos)
    return false;
  const std::string W = Text.substr(0, X), H = Text.substr(X + 1);
  if (W.size() > 5 || H.size() > 5 || H.find('x') != std::string::npos)
    return false;
  Size = {std::stoi(W), std::stoi(H)};
  return Size.cx > 0 && Size.cy > 0 && Size.cx <= kMaxMapSide && Size.cy <= kMaxMapSide;
}

bool ParseArguments(int Argc, char** Argv, TOptions& Options) {
  for (int I = 1; I < Argc; ++I) {
    const std::string Arg = Argv[I];
    if (Arg == "-6") {
      Options.IPv6 = true;
    } else if (Arg == "-n") {
      Options.Numeric = true;
    } else if (Arg == "--json") {
      Options.Json = true;
    } else if (Arg == "--map" && I + 1 < Argc) {
      Options.MapFile = Argv[++I];
    } else if (Arg == "--size" && I + 1 < Argc) {
      TSize Size;
      if (!ParseSize(Argv[++I], Size))
        return false;
      Options.Size = Size;
    } else if (Arg == "--parallel" || Arg.rfind("--parallel=", 0) == 0) {
      if (!ParseParallel(Arg, Options.Parallel))
        return false;
    } else if (Arg == "--") {
      if (I + 2 != Argc || !Options.Target.empty())
        return false;
      Options.Target = Argv[++I];
    } else if (!Arg.empty() && Arg[0] == '-') {
      return false;
    } else {
      if (!Options.Target.empty())
        return false;
      Options.Target = Arg;
    }
  }
  return !Options.Target.empty();
}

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

int Fail(const TOptions& Options, const std::string& Target, const std::string& Message) {
  std::cerr << "orbitrace-trace: " << PrintableText(Message) << "\n";
  if (Options.Json)
    std::cout << TraceReportJson(Target, TComputerList(), TLocationList(), std::nullopt, std::nullopt,
                                 Message)
              << std::endl;
  return kExitError;
}

// The handlers run on this thread (the loop's), one at a time, while the worker waits.
void WireHandlers(TRoutingThread& Thread, const TOptions& Options, const std::locale& Locale,
                  TRunState& State, TTraceOutput& Output, THostNames* Names) {
  const bool Lines = !Options.Json;
  Thread.SetOnComputer([Lines, &Output, Names](TThread*, int32_t Ttl, const TComputerItem& Hop) {
    if (Hop.Result() == prNone) {
      if (Lines)
        Output.Add(HopLine(Ttl, Hop));
      return;
    }
    if (Names)
      Names->Lookup(Hop.IPAddr());
    if (Lines)
      Output.AddHop(HopLine(Ttl, Hop), Hop.IPAddr());
  });
  Thread.SetOnLocation([Lines, &Output](TThread*, const TIPAddr& Address, const TLocationItem& Location) {
    const std::string Line = PlaceLine(Address, Location);
    if (Lines && !Line.empty())
      Output.Add(Line);
  });
  Thread.SetOnRouteSum(
      [Lines, &Locale, &State, &Output](TThread* Sender, uint32_t Distance, uint32_t Rtt, uint32_t Hops) {
        State.Summary = TTraceSummary{Distance, Rtt, Hops};
        if (!Lines)
          return;
        // Under the place lines: the places that cannot be true.
        auto* Worker = static_cast<TRoutingThread*>(Sender);
        for (const std::string& Note : ImplausibleNotes(Worker->ComputerList(), Worker->LocationList()))
          Output.Add(Note);
        Output.Add(DistanceLabel(Distance, Locale));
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
void WireMapHandlers(TRoutingThread& Thread, const TOptions& Options, TRunState& State) {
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

}  // namespace

int main(int argc, char** argv) {
  // Before anything else runs beside it: what may ever hold CAP_NET_RAW is this.
  try {
    ReserveEchoSocketsAndDropPrivileges(kMaxTtl);
  } catch (const std::exception& E) {
    std::cerr << "orbitrace-trace: will not run with capabilities it cannot give up: " << E.what() << "\n";
    return kExitError;
  }
  // Asked for, the usage is the output; given by mistake, it goes with the error.
  for (int I = 1; I < argc && std::strcmp(argv[I], "--") != 0; ++I)
    if (std::strcmp(argv[I], "--help") == 0 || std::strcmp(argv[I], "-h") == 0) {
      std::cout << kUsage;
      return std::cout.flush() ? kExitOk : kExitError;
    }
  TOptions Options;
  if (!ParseArguments(argc, argv, Options)) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  const std::locale Locale = UserLocale();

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

  // The services and the HTTP client load beside the first probes; the own map service
  // reads its data only for a run that will ask for a map.
  std::optional<TNetLoader> Network;
  try {
    Network.emplace(Options.MapFile.empty() ? TMapData::OnFirstRequest : TMapData::Preload);
  } catch (const std::exception& E) {
    return Fail(Options, TargetText, E.what());
  }
  SetServiceEndpoints(Network->Endpoints());

  TCallLoop Loop;
  TRunState State;
  // Lookups run beside the trace; a hop's line waits for its name at most their bound.
  std::optional<THostNames> Names;
  if (!Options.Numeric)
    Names.emplace(Loop, nullptr);
  TTraceOutput Output(std::cout, Names ? &*Names : nullptr);
  auto Thread = std::make_unique<TRoutingThread>(Loop);
  Thread->SetTarget(Target);
  Thread->SetParallel(Options.Parallel);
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
                                 State.Error, HopNames)
              << std::endl;
  }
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
