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

// The hops a report lists one by one: TTL 1 to the route's length less the silent run
// at its end, which every report gives once, as a count.
int32_t ListedHops(const TRouteState& State);
// What the hop at Ttl reported unreachable: its latest answer's report, or, for the
// route's last hop, how the route ended; None when neither was one.
TUnreachable HopUnreachable(const TRouteState& State, int32_t Ttl);
// "hops 4 to 8" (or "hop 4"): the silent run's TTLs, as the verdicts' lines name hops.
std::string SilentRunLabel(const TRouteState& State);
// Why the silent run ends the listed route, one sentence; empty without a run.
std::string SilentRunReason(const TRouteState& State);

// The JSON document of a watch: "hops" lists ListedHops(State), "silent_hops" counts
// the silent run after them (0 when an answer ended the route). With WithNames every hop whose address is
// known carries "name" (its name, or null); without, no hop carries it. Error: what ended the run early, or
// nothing. With Probe, "probe" after "target" says what was sent (ProbeJson).
std::string WatchReportJson(const TRouteState& State, bool WithNames,
                            const std::optional<std::string>& Error = std::nullopt,
                            const std::optional<TProbeUsed>& Probe = std::nullopt);

// The CSV's columns: the JSON's per-hop members, with the location's (and its network's)
// flattened.
const std::vector<std::string>& WatchCsvColumns();

// A header row, then a row per listed hop and one for the silent run, if any, at its
// first TTL with only "verdict", "verdict_reason" and "silent_hops" (its count) filled
// (RFC 4180: CRLF, quoted where a field holds a comma, a quote or a line break). Fields
// the JSON has as null are empty; the responders read "address=received" joined by
// spaces. Text fields are safe to open: controls as PrintableText shows them, and a "'"
// before one that starts with "=", "+", "-", "@", a tab or a carriage return, which a
// spreadsheet would run as a formula; numbers are written as they are.
std::string WatchReportCsv(const TRouteState& State);
// The same rows with a "target" column after the others holding Target (a text field),
// for a table of several watches; the header row only WithHeader.
std::string WatchReportCsv(const TRouteState& State, const std::string& Target, bool WithHeader);

}  // namespace orbitrace
