#pragma once

// Thinning: rounds older than Raw become per-minute figures per hop and responder
// (rounds, sent, received, and the sum, least, most and sum of squares of the times:
// enough for loss, mean, best, worst and spread); figures and route changes older than
// Minutes are dropped. The file's size is bounded by the two spans.

#include "Core.Watch.State.h"
#include "History.Db.h"

#include <chrono>
#include <optional>
#include <string>

namespace orbitrace {

struct THistoryRetention {
  std::chrono::seconds Raw{7 * 24 * 3600};
  std::chrono::seconds Minutes{90 * 24 * 3600};
};

// "ROUNDS,MINUTES", each a period as --history takes it ("7d,90d", "1d,30d"), the
// minutes' span no shorter than the rounds'; empty for any other text.
std::optional<THistoryRetention> ParseHistoryRetention(const std::string& Text);

// One transaction. Now is a parameter so that a test can age the file.
void ThinHistory(THistoryDb& Db, TWallClock::time_point Now, const THistoryRetention& Retention);

}  // namespace orbitrace
