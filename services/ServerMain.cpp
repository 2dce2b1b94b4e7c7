// orbitrace-server: the geolocation and static map services as a daemon.

#include "IPUtil.Linux.Privilege.h"
#include "LocalServices.h"
#include "Monitor.WatchFile.h"
#include "Monitor.WatchSet.h"
#include "ServiceFront.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace orbitrace {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: orbitrace-server [--listen ADDR:PORT] [--data DIR] [--tls-cert FILE --tls-key FILE]\n"
    "                        [--watch FILE]\n"
    "  --listen ADDR:PORT  address and port to listen on (default 127.0.0.1:8080; port 0 picks\n"
    "                      a free one; an IPv6 address in brackets: [::1]:8080)\n"
    "  --data DIR          directory holding geolite2/ and world-atlas/ (default: where\n"
    "                      scripts/setup.sh or the install put them)\n"
    "  --tls-cert FILE     serve HTTPS with this PEM certificate (chain) ...\n"
    "  --tls-key FILE      ... and this PEM private key\n"
    "  --watch FILE        watch the targets FILE lists (YAML) and serve their figures on\n"
    "                      /metrics; SIGHUP reads FILE again\n";

constexpr const char* kDefaultListen = "127.0.0.1:8080";
constexpr int kMaxPort = 65535;

struct TArgs {
  std::string Listen = kDefaultListen;
  std::string DataDir;
  std::string TlsCert;
  std::string TlsKey;
  std::string WatchFile;
};

// Throws std::invalid_argument with what is wrong.
TArgs ParseArgs(int Argc, char** Argv) {
  TArgs Args;
  for (int I = 1; I < Argc; ++I) {
    const std::string Flag = Argv[I];
    std::string* Target = nullptr;
    if (Flag == "--listen")
      Target = &Args.Listen;
    else if (Flag == "--data")
      Target = &Args.DataDir;
    else if (Flag == "--tls-cert")
      Target = &Args.TlsCert;
    else if (Flag == "--tls-key")
      Target = &Args.TlsKey;
    else if (Flag == "--watch")
      Target = &Args.WatchFile;
    else
      throw std::invalid_argument("unknown argument " + Flag);
    if (I + 1 >= Argc)
      throw std::invalid_argument(Flag + " needs a value");
    *Target = Argv[++I];
  }
  if (Args.TlsCert.empty() != Args.TlsKey.empty())
    throw std::invalid_argument("--tls-cert and --tls-key go together");
  return Args;
}

// "127.0.0.1:8080", "[::1]:0" → host and port.
void SplitListen(const std::string& Listen, std::string& Host, int& Port) {
  const auto Colon = Listen.rfind(':');
  if (Colon == std::string::npos || Colon == 0 || Colon + 1 == Listen.size())
    throw std::invalid_argument("--listen wants ADDR:PORT, not " + Listen);
  Host = Listen.substr(0, Colon);
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']')
    Host = Host.substr(1, Host.size() - 2);
  const std::string PortText = Listen.substr(Colon + 1);
  if (PortText.find_first_not_of("0123456789") != std::string::npos || PortText.size() > 5 ||
      std::stoi(PortText) > kMaxPort)
    throw std::invalid_argument("--listen wants a port from 0 to 65535, not " + PortText);
  Port = std::stoi(PortText);
}

int Run(int Argc, char** Argv) {
  TServerOptions Options;
  std::string WatchFile;
  try {
    if (Argc == 2 && (std::string(Argv[1]) == "--help" || std::string(Argv[1]) == "-h")) {
      std::cout << kUsage;
      return kExitOk;
    }
    const TArgs Args = ParseArgs(Argc, Argv);
    SplitListen(Args.Listen, Options.Host, Options.Port);
    Options.DataDir = Args.DataDir.empty() ? DefaultDataDir() : Args.DataDir;
    Options.TlsCert = Args.TlsCert;
    Options.TlsKey = Args.TlsKey;
    Options.Verbose = true;
    // A site may copy a new file over the old one; the daemon must outlive that. The
    // embedded services of the window and orbitrace-trace map the files: they start
    // with every run, and a copy of the database would slow each start.
    Options.PrivateDataCopies = true;
    WatchFile = Args.WatchFile;
  } catch (const std::exception& E) {
    std::cerr << "orbitrace-server: " << E.what() << "\n" << kUsage;
    return kExitUsage;
  }

  // The watches probe: before any thread exists, the sockets they may need are opened
  // and every capability is given up, as the tracing programs do.
  std::unique_ptr<TWatchSet> Watches;
  if (!WatchFile.empty()) {
    try {
      ReserveEchoSocketsAndDropPrivileges(kMaxWatchProbesInFlight);
    } catch (const std::exception& E) {
      std::cerr << "orbitrace-server: will not run with capabilities it cannot give up: " << E.what() << "\n";
      return kExitFailure;
    }
  }
  const TWatchFileParse Targets = WatchFile.empty() ? TWatchFileParse{} : ReadWatchFile(WatchFile);
  if (!Targets.Error.empty()) {
    std::cerr << "orbitrace-server: " << Targets.Error << "\n";
    return kExitUsage;
  }

  // Every thread, the front's event thread and workers included, inherits this mask, so
  // the stop and reload signals reach only the sigwait below, and the server is stopped
  // or reloaded from ordinary code.
  sigset_t StopSignals;
  sigemptyset(&StopSignals);
  sigaddset(&StopSignals, SIGINT);
  sigaddset(&StopSignals, SIGTERM);
  sigaddset(&StopSignals, SIGHUP);  // not a stop: read the data files again
  pthread_sigmask(SIG_BLOCK, &StopSignals, nullptr);
  // A client that hangs up mid-reply must not end the process.
  signal(SIGPIPE, SIG_IGN);

  if (!WatchFile.empty()) {
    Watches = std::make_unique<TWatchSet>([](const std::string& Line) {
      std::cerr << "orbitrace-server: watch: " + Line + "\n" << std::flush;
    });
    Options.MoreMetrics = [Set = Watches.get()] { return Set->Metrics(); };
  }
  std::unique_ptr<TServiceFront> Front;
  try {
    Front = TServiceFront::Bind(Options);
  } catch (const std::exception& E) {
    std::cerr << "orbitrace-server: " << E.what() << "\n";
    return kExitFailure;
  }
  std::cerr << "orbitrace-server: data from " << Options.DataDir
            << (Options.PrivateDataCopies
                    ? " (the database and the network tables served from private copies)"
                    : "")
            << "\n";
  std::cout << "listening on " << Front->BaseUrl() << std::endl;
  if (Watches)
    Watches->Apply(Targets.Specs);

  // The front serves on its own threads; this one only waits for the signals.
  int Signal = 0;
  while (sigwait(&StopSignals, &Signal) == 0 && Signal == SIGHUP) {
    std::cerr << "orbitrace-server: reloading the data on SIGHUP\n";
    Front->Reload();
    if (Watches) {
      // A bad file leaves the watches as they are.
      const TWatchFileParse Reread = ReadWatchFile(WatchFile);
      if (Reread.Error.empty())
        Watches->Apply(Reread.Specs);
      else
        std::cerr << "orbitrace-server: not reloaded, the watches go on: " << Reread.Error << "\n";
    }
  }
  std::cerr << "orbitrace-server: stopping on " << (Signal == SIGINT ? "SIGINT" : "SIGTERM") << "\n";
  Front->Stop();
  if (Watches)
    Watches->Stop();
  return kExitOk;
}

}  // namespace
}  // namespace orbitrace

int main(int Argc, char** Argv) {
  return orbitrace::Run(Argc, Argv);
}
