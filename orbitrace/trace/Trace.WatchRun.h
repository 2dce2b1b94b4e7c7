#pragma once

// orbitrace-trace --rounds / --watch: the route probed round after round, shown live or
// a line per round, and reported (table, JSON or CSV) when the rounds are done or the
// run is interrupted.

#include "IPUtil.Cross.h"
#include "Trace.Options.h"

#include <locale>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

// A target of a watch as typed, and its address, or why it has none.
struct TWatchTarget {
  std::string Text;
  std::optional<TIPAddr> Address;
  std::string Error;
};

// Runs the watch to its end and prints the report; the exit status. The services'
// endpoints are set already.
int RunWatch(const TTraceOptions& Options, const TIPAddr& Target, const std::locale& Locale);
// Several targets at once, each on its own thread with its own route state; a target
// without an address is reported with its error while the others are watched. The
// status is an error's when any target failed.
int RunWatch(const TTraceOptions& Options, const std::vector<TWatchTarget>& Targets,
             const std::locale& Locale);

// The report of a watch that could not start, for --json and --csv; nothing otherwise.
std::optional<std::string> EmptyWatchReport(const TTraceOptions& Options, const TIPAddr& Target,
                                            const std::string& Error);

}  // namespace orbitrace
