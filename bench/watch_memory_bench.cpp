// Memory of a long watch: a route state fed N synthetic rounds (100,000 by default) of
// kMaxTtl hops, as many rounds as days of watching at one a second would bring,
// without waiting for them. Two routers take turns at one TTL (a route change every
// round), one hop drops a reply in three, and every responder has a place. Prints the
// process's resident size (VmRSS) at checkpoints, so a growth shows as a rising column,
// and the mean time per round of AddRound with the verdicts judged. Usage:
//   watch_memory_bench [rounds (100000)] [interval ms between the rounds' stamps (1000)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Core.Routing.Threads.h"
#include "Core.Watch.State.h"

namespace {

using namespace orbitrace;

long ResidentKiB() {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmRSS:", 0) == 0)
      return std::strtol(Line.c_str() + 6, nullptr, 10);
  return -1;
}

TIPAddr Router(uint32_t Index) {
  return TIPAddr::Create(static_cast<uint32_t>(HostToNet32(0xC6336400u + Index)));  // 198.51.100.x
}

}  // namespace

int main(int argc, char** argv) {
  const long Rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  const long IntervalMs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000;
  if (Rounds < 1 || Rounds > 100000000 || IntervalMs < 100 || IntervalMs > 3600000) {
    std::fprintf(stderr, "usage: watch_memory_bench [rounds 1..1e8] [interval ms 100..3600000]\n");
    return 2;
  }
  const TIPAddr Target = TIPAddr::Create("203.0.113.10");
  TRouteState State(Target, std::chrono::milliseconds(IntervalMs));
  TLocationItem Place;
  Place.SetLat(50.1);
  Place.SetLong(8.7);
  for (uint32_t Ttl = 1; Ttl <= kMaxTtl + 1; ++Ttl)
    State.SetLocation(Router(Ttl), Place);
  State.SetLocation(Target, Place);

  std::printf("%10s %10s %14s\n", "rounds", "VmRSS KiB", "us per round");
  const auto Stamp0 = TWallClock::now();
  auto Since = std::chrono::steady_clock::now();
  // The first thousand rounds, then every tenth of the run.
  const long Step = std::max(1L, Rounds / 10);
  long SinceRound = 0;
  size_t Judged = 0;
  for (long N = 1; N <= Rounds; ++N) {
    TRound Round{static_cast<uint64_t>(N), Stamp0 + std::chrono::milliseconds(IntervalMs * (N - 1)), {}};
    for (int32_t Ttl = 1; Ttl <= kMaxTtl; ++Ttl) {
      TRoundProbe& Probe = Round.Probes.emplace_back();
      Probe.Ttl = Ttl;
      if (Ttl == kMaxTtl) {
        Probe = {Ttl, prSuccess, 30000u + static_cast<uint32_t>(N % 97), Target};
      } else if (Ttl == 7 && N % 3 == 0) {
        Probe.Result = prNone;
      } else {
        const uint32_t Index = Ttl == 5 ? (N % 2 ? 5 : kMaxTtl + 1) : static_cast<uint32_t>(Ttl);
        Probe = {Ttl, prExpired, 1000u * static_cast<uint32_t>(Ttl) + static_cast<uint32_t>(N % 89),
                 Router(Index)};
      }
    }
    State.AddRound(Round);
    Judged += State.Verdicts().size();
    if (N == std::min(1000L, Rounds) || N % Step == 0 || N == Rounds) {
      const auto Now = std::chrono::steady_clock::now();
      const double PerRound = std::chrono::duration<double, std::micro>(Now - Since).count() /
                              static_cast<double>(N - SinceRound);
      std::printf("%10ld %10ld %14.1f\n", N, ResidentKiB(), PerRound);
      Since = Now;
      SinceRound = N;
    }
  }
  std::printf("route changes %llu (kept %zu), history of TTL 1: %zu points, verdicts judged %zu\n",
              static_cast<unsigned long long>(State.RouteChangeCount()), State.RouteChanges().size(),
              State.History(1).size(), Judged);
  return 0;
}
