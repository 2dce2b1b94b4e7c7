#pragma once

// The command line and the history on disk: every round of a watch is written (unless
// --no-history), and --history TARGET prints a stored period with the watch's reports.

#include "Core.Watch.State.h"
#include "Trace.Options.h"

namespace orbitrace {

// Before a watch starts: keeps its rounds from now on, unless Options say not to or it
// is no watch. The file opens with the first round. What is wrong with the options for a
// person (--history-keep), or empty.
std::string EnableHistory(const TTraceOptions& Options);
// A round State has just taken, on the watch's loop thread; nothing unless enabled.
void RecordRound(const TRouteState& State, const TRound& Round);

// --history TARGET --since D [--until D]: the report of that period; the exit status
// (2 for a period that cannot be read, 1 when there is no history to read).
int RunHistory(const TTraceOptions& Options);

}  // namespace orbitrace
