#pragma once

// The watch's saved reports, which the command line prints and the window saves: one
// versioned JSON document, and a CSV table of the same per-hop members.

#include "Core.Watch.State.h"
#include "Trace.ProbeChoice.h"

#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

// Raised when a member of the JSON document changes its meaning or type.
inline constexpr int kWatchReportVersion = 1;

// "2026-12-13T13:21:16.123Z".
std::string UtcTimeText(TWallClock::time_point At);

// The JSON document of a watch. With WithNames every hop whose address is known carries
// "name" (its name, or null); without, no hop carries it. Error: what ended the run
// early, or nothing.
// With Probe, "probe" after "target" says what was sent (ProbeJson).
std::string WatchReportJson(const TRouteState& State, bool WithNames,
                            const std::optional<std::string>& Error = std::nullopt,
                            const std::optional<TProbeUsed>& Probe = std::nullopt);

// The CSV's columns: the JSON's per-hop members, with the location's (and its network's)
// flattened.
const std::vector<std::string>& WatchCsvColumns();

// A header row, then a row per TTL 1 to the route's length (RFC 4180: CRLF, quoted where
// a field holds a comma, a quote or a line break). Fields the JSON has as null are empty;
// the responders read "address=received" joined by spaces.
std::string WatchReportCsv(const TRouteState& State);

}  // namespace orbitrace
