// history_bench: what the history costs on disk and per round.
//
//   build-h13/bin/history_bench [ROUNDS]    (default 20000; writes under /tmp)
//
// Writes ROUNDS rounds of a 12-hop route at one round a second, one transaction per
// round as the writer commits them at that rate, and prints the time per round, the
// file's bytes per round and per hop, the same after thinning them all to per-minute
// figures, and a month of one target at one round a second from those two figures: the
// last 7 days as rounds, the 23 before as minutes.

#include "History.Retention.h"
#include "History.Store.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace orbitrace;

namespace {

constexpr int32_t kHops = 12;

TRound MakeRound(uint64_t Number, TWallClock::time_point Started) {
  TRound Round{Number, Started, {}, 0};
  for (int32_t Ttl = 1; Ttl <= kHops; ++Ttl) {
    TRoundProbe Probe;
    Probe.Ttl = Ttl;
    // A hop in twenty lost, times that vary as a real route's do.
    if ((Number * 7 + Ttl) % 20 == 0) {
      Round.Probes.push_back(Probe);
      continue;
    }
    Probe.Result = Ttl == kHops ? prSuccess : prExpired;
    Probe.Source = TIPAddr::Create(Ttl == kHops ? "203.0.113.10" : "198.51.100." + std::to_string(Ttl));
    Probe.RttUs = static_cast<uint32_t>(2000 * Ttl + (Number * 7919 + Ttl * 104729) % 3000);
    Round.Probes.push_back(Probe);
  }
  return Round;
}

// The file's size once its log is folded in and its free pages dropped: what it holds.
uint64_t CompactSize(THistoryStore& Store, const std::string& Path) {
  Store.Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  Store.Db().Exec("VACUUM");
  Store.Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return std::filesystem::file_size(Path);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t Rounds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  if (Rounds < 600) {
    std::fprintf(stderr, "history_bench: at least 600 rounds (ten minutes)\n");
    return 2;
  }
  std::string Folder = (std::filesystem::temp_directory_path() / "orbitrace-history-bench-XXXXXX").string();
  if (!mkdtemp(Folder.data()))
    return 1;
  const std::string Path = Folder + "/history.sqlite";
  const auto Start = TWallClock::now() - std::chrono::seconds(Rounds);
  double BytesPerRoundHop = 0, BytesPerMinuteHop = 0;
  {
    THistoryStore Store(Path, true);
    const uint64_t Empty = CompactSize(Store, Path);
    const auto Before = std::chrono::steady_clock::now();
    for (uint64_t N = 1; N <= Rounds; ++N)
      Store.Write(
          {{"203.0.113.10", "bench.example", 1000, MakeRound(N, Start + std::chrono::seconds(N)), {}}});
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Before).count();
    const uint64_t Raw = CompactSize(Store, Path);
    BytesPerRoundHop = static_cast<double>(Raw - Empty) / static_cast<double>(Rounds * kHops);
    std::printf("rounds written:            %llu of %d hops, a transaction each\n",
                static_cast<unsigned long long>(Rounds), kHops);
    std::printf("write cost per round:      %.1f us (a commit included)\n", Seconds * 1e6 / Rounds);
    std::printf("file with the rounds:      %llu bytes (%llu empty)\n", static_cast<unsigned long long>(Raw),
                static_cast<unsigned long long>(Empty));
    std::printf("bytes per round per hop:   %.1f\n", BytesPerRoundHop);

    // Every round past the raw span: all become minutes.
    ThinHistory(Store.Db(), TWallClock::now() + std::chrono::hours(8 * 24), {});
    const uint64_t Minutes = Store.Db().Number("SELECT count(DISTINCT minute_ms) FROM minutes");
    const uint64_t Thinned = CompactSize(Store, Path);
    BytesPerMinuteHop = static_cast<double>(Thinned - Empty) / static_cast<double>(Minutes * kHops);
    std::printf("after thinning:            %llu bytes for %llu minutes\n",
                static_cast<unsigned long long>(Thinned), static_cast<unsigned long long>(Minutes));
    std::printf("bytes per minute per hop:  %.1f\n", BytesPerMinuteHop);
  }
  // A month (30 days) of one target at one round a second on a route of kHops hops.
  const double RawPart = 7.0 * 86400 * kHops * BytesPerRoundHop;
  const double MinutePart = 23.0 * 1440 * kHops * BytesPerMinuteHop;
  std::printf("a month, one target, 1/s:  7 d x 86400 rounds x %d hops x %.1f B = %.0f MB\n", kHops,
              BytesPerRoundHop, RawPart / 1e6);
  std::printf("                         + 23 d x 1440 minutes x %d hops x %.1f B = %.1f MB\n", kHops,
              BytesPerMinuteHop, MinutePart / 1e6);
  std::printf("                         = %.0f MB (the 90-day cap: + 60 d of minutes, %.1f MB more)\n",
              (RawPart + MinutePart) / 1e6, 60.0 * 1440 * kHops * BytesPerMinuteHop / 1e6);
  std::filesystem::remove_all(Folder);
  return 0;
}
