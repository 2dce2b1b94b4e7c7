#pragma once

// The file of orbitrace-server --watch: the targets a site watches, as YAML, e.g.
//
//   targets:
//     - target: 203.0.113.10
//       interval: 1s
//       alerts: ["loss>5%/5m"]
//     - target: example.net
//       protocol: udp
//       flows: 4

#include "IPUtil.Probe.h"
#include "Trace.Alerts.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

// One target of the file, listed once. A reload keeps the watch of a target whose key
// stays, and starts again one whose probes change.
struct TWatchSpec {
  std::string Target;  // as written: an address or a name
  TProbeSpec Probe;
  int32_t Flows = 1;
  std::chrono::milliseconds Interval{1000};
  std::vector<TAlertRule> Alerts;
  int Line = 0;  // where the item starts, from 1

  // "203.0.113.10 icmp 0 1": what identifies the watch across reloads.
  std::string Key() const;
};

struct TWatchFileParse {
  std::vector<TWatchSpec> Specs;
  // Empty when the file was read; otherwise "line N: what is wrong".
  std::string Error;
};

// Targets a file may list: each has its own thread and sockets.
inline constexpr size_t kMaxWatchTargets = 64;

TWatchFileParse ParseWatchFile(const std::string& Text);
// The file's text parsed; a file that cannot be read is an error naming it.
TWatchFileParse ReadWatchFile(const std::string& Path);

// "500ms", "1s", "5m", "1h": at least the watch's shortest interval, at most an hour;
// empty when Text is none of these.
std::optional<std::chrono::milliseconds> ParseWatchInterval(const std::string& Text);

}  // namespace orbitrace
