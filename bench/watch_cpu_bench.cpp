// CPU time of a watch: rounds at one a second (or as given) fed into a route state,
// with the verdicts judged after each round as a front end would. Usage:
//   watch_cpu_bench [seconds (60)] [interval ms (1000)] [target address]
// Without a target the echo service is simulated: a route of kMaxTtl hops whose
// answers take 1 ms plus 0.2 ms a hop, so the figure is the watch's own cost (threads,
// rounds, state, verdicts) without sockets. With a target, real ICMP echoes go to it
// (run it where probes are allowed, e.g. inside the testbed's host namespace). The
// figure is the process's user and system time (getrusage) over the wall time, in
// percent of one core, with the peak resident size before and after.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Core.Watch.State.h"
#include "Core.Watch.Thread.h"

namespace {

using namespace orbitrace;
using TClock = std::chrono::steady_clock;

constexpr long kDefaultSeconds = 60;
constexpr long kMaxSeconds = 7 * 24 * 3600;
constexpr long kDefaultIntervalMs = 1000;

class TSimulatedPing : public TCustomPing {
public:
  using TCustomPing::SendEcho;
  TPingResult SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                       TIPAddr& Source) override {
    uint32_t RttUs = 0;
    const TPingResult Result = SendEchoUs(IPAddr, TimeOut, TTL, RttUs, Source);
    RTT = RttUs / 1000;
    return Result;
  }
  TPingResult SendEchoUs(const TIPAddr& IPAddr, uint32_t, uint8_t TTL, uint32_t& RttUs,
                         TIPAddr& Source) override {
    RttUs = 1000 + 200 * TTL;
    std::this_thread::sleep_for(std::chrono::microseconds(RttUs));
    if (TTL >= kMaxTtl) {
      Source = IPAddr;
      return prSuccess;
    }
    Source = TIPAddr::Create(static_cast<uint32_t>(HostToNet32(0xC6336400 + TTL)));  // 198.51.100.x
    return prExpired;
  }
};

class TBenchWatch : public TWatchThread {
public:
  TBenchWatch(TOwnerThread& Owner, bool Simulated) : TWatchThread(Owner), FSimulated(Simulated) {}
  ~TBenchWatch() override { StopAndWait(); }

protected:
  std::unique_ptr<TCustomPing> CreatePing() override {
    if (FSimulated)
      return std::make_unique<TSimulatedPing>();
    return TWatchThread::CreatePing();
  }

private:
  bool FSimulated;
};

double CpuSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
         static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

long PeakResidentKb() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

long Argument(int Argc, char** Argv, int Index, long Default, long Least, long Most) {
  if (Argc <= Index)
    return Default;
  char* End = nullptr;
  const long Value = std::strtol(Argv[Index], &End, 10);
  if (*End != '\0' || Value < Least || Value > Most) {
    std::fprintf(stderr, "watch_cpu_bench: argument %d must be %ld to %ld\n", Index, Least, Most);
    std::exit(2);
  }
  return Value;
}

}  // namespace

int main(int Argc, char** Argv) {
  const long Seconds = Argument(Argc, Argv, 1, kDefaultSeconds, 1, kMaxSeconds);
  const long IntervalMs = Argument(Argc, Argv, 2, kDefaultIntervalMs, kMinWatchInterval.count(), 3600000);
  const bool Simulated = Argc <= 3;
  const TIPAddr Target = TIPAddr::Create(Simulated ? std::string("203.0.113.10") : std::string(Argv[3]));

  TCallLoop Loop;
  TRouteState State(Target, std::chrono::milliseconds(IntervalMs));
  uint64_t Reported = 0;
  size_t Judged = 0;
  std::string Error;
  bool Ended = false;
  TBenchWatch Watch(Loop, Simulated);
  Watch.SetTarget(Target);
  Watch.SetInterval(std::chrono::milliseconds(IntervalMs));
  Watch.SetOnRound([&](TThread*, const TRound& Round) {
    State.AddRound(Round);
    Judged += State.Verdicts().size();
    ++Reported;
  });
  Watch.SetOnTerminate([&](TThread* Sender) {
    Error = Sender->FatalError();
    Ended = true;
  });

  const long RssBefore = PeakResidentKb();
  const double CpuStart = CpuSeconds();
  const auto WallStart = TClock::now();
  Watch.Start();
  Loop.RunUntil([&] { return Ended; }, std::chrono::seconds(Seconds));
  const double Cpu = CpuSeconds() - CpuStart;
  const double Wall = std::chrono::duration<double>(TClock::now() - WallStart).count();
  Watch.Terminate();
  Loop.RunUntil([&] { return Ended; }, std::chrono::seconds(5));
  if (!Error.empty()) {
    std::fprintf(stderr, "watch_cpu_bench: the watch ended: %s\n", Error.c_str());
    return 1;
  }
  std::printf("echo: %s, target %s, interval %ld ms, route length %d\n", Simulated ? "simulated" : "ICMP",
              Target.ToString().c_str(), IntervalMs, State.Length());
  std::printf("rounds: %llu in %.1f s (verdicts judged: %zu)\n", static_cast<unsigned long long>(Reported),
              Wall, Judged);
  std::printf("cpu: %.3f s user+system = %.3f%% of one core; %.1f us per round\n", Cpu, 100.0 * Cpu / Wall,
              Reported ? 1e6 * Cpu / static_cast<double>(Reported) : 0.0);
  std::printf("peak resident: %ld kB before, %ld kB after\n", RssBefore, PeakResidentKb());
  return 0;
}
