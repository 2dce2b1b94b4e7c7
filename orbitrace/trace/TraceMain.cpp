// orbitrace-trace: traces a route with the route engine, as the window does, and
// prints it as it comes, or as one JSON document with --json.

#include "Core.PrintableText.h"
#include "Core.Routing.h"
#include "Core.HostNames.h"
#include "Trace.Format.h"
#include "Trace.Output.h"
#include "Trace.NetLoader.h"
#include "Trace.Target.h"
#include "IPUtil.Linux.Privilege.h"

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

// "--parallel" alone or "--parallel=N", N from 1 to MaxTtl.
bool ParseParallel(const std::string& Argument, int32_t& Parallel) {
  if (Argument == "--parallel") {
    Parallel = DefaultParallelProbes;
    return true;
  }
  const std::string prefix = "--parallel=";
  const std::string digits = Argument.substr(prefix.size());
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  Parallel = std::stoi(digits);
  return Parallel >= 1 && Parallel <= MaxTtl;
}

bool ParseSize(const std::string& Text, TSize& Size) {
  const size_t x = Text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= Text.size()) return false;
  if (Text.find_first_not_of("0123456789x") != std::string::npos) return false;
  const std::string w = Text.substr(0, x), h = Text.substr(x + 1);
  if (w.size() > 5 || h.size() > 5 || h.find('x') != std::string::npos) return false;
  Size = {std::stoi(w), std::stoi(h)};
  return Size.cx > 0 && Size.cy > 0 && Size.cx <= kMaxMapSide && Size.cy <= kMaxMapSide;
}

bool ParseArguments(int argc, char** argv, TOptions& Options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-6") {
      Options.IPv6 = true;
    } else if (arg == "-n") {
      Options.Numeric = true;
    } else if (arg == "--json") {
      Options.Json = true;
    } else if (arg == "--map" && i + 1 < argc) {
      Options.MapFile = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      TSize size;
      if (!ParseSize(argv[++i], size)) return false;
      Options.Size = size;
    } else if (arg == "--parallel" || arg.rfind("--parallel=", 0) == 0) {
      if (!ParseParallel(arg, Options.Parallel)) return false;
    } else if (arg == "--") {
      if (i + 2 != argc || !Options.Target.empty()) return false;
      Options.Target = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      if (!Options.Target.empty()) return false;
      Options.Target = arg;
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
    std::cout << TraceReportJson(Target, TComputerList(), TLocationList(), std::nullopt,
                                 std::nullopt, Message)
              << std::endl;
  return kExitError;
}

// The handlers run on this thread (the loop's), one at a time, while the worker waits.
void WireHandlers(TRoutingThread& Thread, const TOptions& Options, const std::locale& Locale,
                  TRunState& State, TTraceOutput& Output, THostNames* Names) {
  const bool lines = !Options.Json;
  Thread.SetOnComputer([lines, &Output, Names](TThread*, int32_t Ttl, const TComputerItem& Hop) {
    if (Hop.Result() == prNone) {
      if (lines) Output.Add(HopLine(Ttl, Hop));
      return;
    }
    if (Names) Names->Lookup(Hop.IPAddr());
    if (lines) Output.AddHop(HopLine(Ttl, Hop), Hop.IPAddr());
  });
  Thread.SetOnLocation([lines, &Output](TThread*, const TIPAddr& Address, const TLocationItem& Location) {
    const std::string line = PlaceLine(Address, Location);
    if (lines && !line.empty()) Output.Add(line);
  });
  Thread.SetOnRouteSum([lines, &Locale, &State, &Output](TThread* Sender, uint32_t Distance, uint32_t Rtt,
                                                          uint32_t Hops) {
    State.Summary = TTraceSummary{Distance, Rtt, Hops};
    if (!lines) return;
    // Under the place lines: the places that cannot be true.
    auto* worker = static_cast<TRoutingThread*>(Sender);
    for (const std::string& note : ImplausibleNotes(worker->ComputerList(), worker->LocationList()))
      Output.Add(note);
    Output.Add(DistanceLabel(Distance, Locale));
    Output.Add(RoundTripLabel(Rtt, TargetAnswered(worker->ComputerList())));
    Output.Add(HopsLabel(Hops));
  });
  Thread.SetOnTerminate([&State](TThread* Sender) {
    auto* worker = static_cast<TMappingThread*>(Sender);
    State.Hops.CloneFrom(worker->ComputerList());
    State.Locations.CloneFrom(worker->LocationList());
    // The error that ended the run, kept by the thread: said, never swallowed.
    if (!worker->FatalError().empty()) State.Error = worker->FatalError();
    State.Ended = true;
  });
}

// Only with --map: without these handlers the engine asks for no map at all.
void WireMapHandlers(TRoutingThread& Thread, const TOptions& Options, TRunState& State) {
  Thread.SetOnGetImage([mapSize = Options.Size, &State](TThread*, TSize& Size) {
    if (mapSize) Size = *mapSize;
    const TMapRequestSize asked = MapRequestSize(Size);
    State.Asked = TTraceMap{asked.Width, asked.Height, asked.Scale, 0};
  });
  Thread.SetOnMapImage([mapFile = Options.MapFile, &State](TThread*, const std::string& Image) {
    State.Map = State.Asked.value_or(TTraceMap{});
    State.Map->Bytes = Image.size();
    std::ofstream out(mapFile, std::ios::binary | std::ios::trunc);
    out.write(Image.data(), static_cast<std::streamsize>(Image.size()));
    out.close();
    if (!out) State.Error = "Cannot write the map to " + mapFile + ": " + std::strerror(errno);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else runs beside it: what may ever hold CAP_NET_RAW is this.
  try {
    ReserveEchoSocketsAndDropPrivileges(MaxTtl);
  } catch (const std::exception& e) {
    std::cerr << "orbitrace-trace: will not run with capabilities it cannot give up: " << e.what()
              << "\n";
    return kExitError;
  }
  // Asked for, the usage is the output; given by mistake, it goes with the error.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return std::cout.flush() ? kExitOk : kExitError;
    }
  TOptions options;
  if (!ParseArguments(argc, argv, options)) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  const std::locale locale = UserLocale();

  TIPAddr target;
  try {
    if (!ResolveTarget(options.Target, options.IPv6 ? atIPv6 : atIPv4, target)) {
      std::cerr << "Unknown name: " << options.Target << "\n";
      return kExitUsage;
    }
  } catch (const std::exception&) {
    std::cerr << "Unknown name: " << options.Target << "\n";
    return kExitUsage;
  }
  const std::string targetText = target.ToString();

  // The services and the HTTP client load beside the first probes; the own map service
  // reads its data only for a run that will ask for a map.
  std::optional<TNetLoader> network;
  try {
    network.emplace(options.MapFile.empty() ? TMapData::OnFirstRequest : TMapData::Preload);
  } catch (const std::exception& e) {
    return Fail(options, targetText, e.what());
  }
  SetServiceEndpoints(network->Endpoints());

  TCallLoop loop;
  TRunState state;
  // Lookups run beside the trace; a hop's line waits for its name at most their bound.
  std::optional<THostNames> names;
  if (!options.Numeric) names.emplace(loop, nullptr);
  TTraceOutput output(std::cout, names ? &*names : nullptr);
  auto thread = std::make_unique<TRoutingThread>(loop);
  thread->SetTarget(target);
  thread->SetParallel(options.Parallel);
  thread->SetFreeOnTerminate(true);
  WireHandlers(*thread, options, locale, state, output, names ? &*names : nullptr);
  if (!options.MapFile.empty()) WireMapHandlers(*thread, options, state);
  // From here the thread owns itself and frees itself after OnTerminate.
  TRoutingThread* worker = thread.release();
  worker->Start();

  const auto finished = [&] {
    const bool written = output.Flush();
    return state.Ended && written && (!names || names->Settled());
  };
  if (!loop.RunUntil(finished, kRunLimit)) {
    std::cerr << "orbitrace-trace: the trace did not end within "
              << std::chrono::duration_cast<std::chrono::seconds>(kRunLimit).count() << " s\n";
    std::_Exit(kExitError);  // the worker still runs: leave without tearing it down
  }
  if (options.Json) {
    std::optional<std::map<std::string, std::string>> hopNames;
    if (names) {
      hopNames.emplace();
      for (const auto& hop : state.Hops) {
        std::string name;
        if (hop->Result() != prNone && names->State(hop->IPAddr(), &name) == THostNames::nsNamed)
          (*hopNames)[hop->IPAddr().ToString()] = name;
      }
    }
    std::cout << TraceReportJson(targetText, state.Hops, state.Locations, state.Summary, state.Map,
                                 state.Error, hopNames)
              << std::endl;
  }
  if (state.Error) {
    // An error may quote a service's reply.
    std::cerr << "orbitrace-trace: " << PrintableText(*state.Error) << "\n";
    return kExitError;
  }
  // A refused map ends the run normally, but a file left as it was must not pass for
  // this route's map.
  if (!options.MapFile.empty() && !state.Map)
    std::cerr << "orbitrace-trace: no map image came; " << options.MapFile << " was not written\n";
  if (!std::cout.flush()) {
    std::cerr << "orbitrace-trace: cannot write the output\n";
    return kExitError;
  }
  return kExitOk;
}
