#pragma once

// A target's period as per-minute figures, for drawing: how many rounds each minute had,
// how many of them the target answered and its mean time. Read from whole rounds and
// from thinned minutes alike, so that a week costs one row a minute, not one a round.

#include "Core.Watch.State.h"
#include "History.Db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

struct TTimelineMinute {
  int64_t MinuteMs = 0;  // its start, in ms since 1970
  int64_t Rounds = 0;
  int64_t Reached = 0;           // rounds the target answered
  std::optional<int64_t> RttUs;  // the target's mean time; none without a reply
};

// The minutes of Target (its address, or the name it was watched under) with rounds in
// [From, To), oldest first; empty when the history never saw it.
std::vector<TTimelineMinute> ReadTimeline(THistoryDb& Db, const std::string& Target,
                                          TWallClock::time_point From, TWallClock::time_point To);

}  // namespace orbitrace
