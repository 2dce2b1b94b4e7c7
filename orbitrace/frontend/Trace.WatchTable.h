#pragma once

// The watch as text: the table a person reads (in the terminal, live or at the end) and
// the one line per round that a script reads.

#include "Core.Watch.State.h"

#include <locale>
#include <string>
#include <vector>

namespace orbitrace {

// A heading line (target, start, rounds, interval), the columns' header, a row per TTL 1
// to the route's length ("*" for a hop that never answered), each followed by its other
// responders and its main responder's place and network; then the distance and the
// hops, the notes on places that cannot be true, and the verdicts' reasons (every hop
// whose verdict is not "ok", and the target's). Numbers are written as Locale writes
// them; times in milliseconds with one decimal.
std::vector<std::string> WatchTableLines(const TRouteState& State, const std::locale& Locale);

// "ROUND TTL:LOSS:LAST ...": the round's number, then per TTL the loss so far (percent,
// one decimal) and this round's time (milliseconds, three decimals) or "*" for no
// answer; in the C locale's numbers, for scripts. Round is the latest added to State.
std::string WatchRoundLine(const TRouteState& State, const TRound& Round);

}  // namespace orbitrace
