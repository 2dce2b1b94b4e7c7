#pragma once

// Reads a target's period back from the history as a route state, so that the watch's
// own reports (table, JSON, CSV) print it. Rounds still kept whole are replayed as they
// were; older minutes are replayed from their figures: each minute's replies at its
// least and most time and the rest at their mean, so that the counts, the loss, the
// mean, best and worst times are the stored ones; the spread, the jitter and the
// percentiles of those minutes are approximations.

#include "Core.Watch.State.h"
#include "History.Db.h"

#include <optional>
#include <string>

namespace orbitrace {

// The rounds of Target (its address, or the name it was watched under) that started
// in [From, To); empty when the history never saw Target.
std::optional<TRouteState> ReadHistory(THistoryDb& Db, const std::string& Target, TWallClock::time_point From,
                                       TWallClock::time_point To);

// N times whose sum is Sum, whose least is Min and whose most is Max (N >= 1).
std::vector<uint32_t> SpreadTimes(int64_t N, int64_t Sum, int64_t Min, int64_t Max);

}  // namespace orbitrace
