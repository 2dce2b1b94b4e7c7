#pragma once

// orbitrace-trace's command line: what it accepts and what it refuses, with a reason.

#include "Core.Routing.Types.h"
#include "IPUtil.Probe.h"
#include "Trace.Alerts.h"
#include "Trace.ProbeChoice.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

extern const char* const kTraceUsage;

// A watch of at most this many rounds; more is a run of decades at the shortest interval.
inline constexpr uint64_t kMaxWatchRounds = 1000000000;
// A longer interval is more likely a slip than a watch.
inline constexpr std::chrono::milliseconds kMaxWatchInterval{3600 * 1000};
// Targets watched at once: each has a thread and its probes in flight.
inline constexpr size_t kMaxWatchTargets = 16;

struct TTraceOptions {
  bool IPv6 = false;
  bool Numeric = false;
  bool Json = false;
  bool Csv = false;
  std::string MapFile;
  std::optional<TSize> Size;
  int32_t Parallel = 1;
  // The probes: -P (ICMP unless chosen), -p, --classic, --flows.
  TProbeSpec Probe;
  bool ProbeChosen = false;
  int32_t Flows = 1;
  // Set by the run when it sends UDP because ICMP may not be sent: why.
  std::string ProbeFallback;

  TProbeUsed ProbeUsed() const { return {Probe, Flows, ProbeFallback}; }
  // The watch: Rounds rounds (0: until interrupted, with Watch), one per Interval.
  bool Watch = false;
  uint64_t Rounds = 0;
  std::optional<std::chrono::milliseconds> Interval;
  // Silent TTLs in a row, after the last that answered, at which a round stops looking
  // for the route's end (1 to kMaxTtl); the watch's default when not given.
  std::optional<int32_t> MaxUnknown;
  // The first target; Targets lists every one in order (several only for a watch).
  std::string Target;
  std::vector<std::string> Targets;
  // The watch's alerts: --alert rules, then --alert-default's; --alert-exec's command.
  std::vector<TAlertRule> Alerts;
  bool AlertDefault = false;
  std::string AlertExec;
  // --name-hints: read host names from standard input instead of tracing.
  bool NameHints = false;
  // The history: --no-history keeps none of this watch; --history TARGET prints what is
  // kept of TARGET from --since to --until (periods back from now, as typed).
  bool NoHistory = false;
  // --history-keep ROUNDS,MINUTES as typed; the defaults when empty.
  std::string HistoryKeep;
  std::string History;
  std::string Since;
  std::string Until;

  bool Watching() const noexcept { return Watch || Rounds > 0; }
};

// Empty when Argv (without --help, which the program answers first) is a valid command;
// otherwise what is wrong, for a person.
std::string ParseTraceArguments(int Argc, const char* const* Argv, TTraceOptions& Options);

// "0.5", "1", "2.25": seconds with at most three decimals, as milliseconds; empty for
// any other text.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& Text);

}  // namespace orbitrace
