#pragma once

// The watch as text: the table a person reads (in the terminal, live or at the end) and
// the one line per round that a script reads.

#include "Core.Watch.State.h"

#include <locale>
#include <string>
#include <vector>

namespace orbitrace {

// A heading line (target, start, rounds, interval), the columns' header, a row per TTL 1
// to ListedHops(State) ("*" for a hop that never answered, the mark of an unreachable
// after the address that reported it), each followed by its other responders and its
// main responder's place and network; then one row for the silent run at the route's
// end, if any ("5 silent hops", no figures); then the distance and the hops, the notes
// on places that cannot be true, and the verdicts' reasons (every listed hop whose
// verdict is not "ok", the last one's when an answer ended the route, and the silent
// run's once). Numbers are written as Locale writes them; times in milliseconds with
// one decimal; the verdict column holds VerdictWord, the reasons VerdictName.
// Width: the characters a line may take (a terminal's); 0 for no limit. Within it the
// host column narrows first, its text cut with "…", down to an IPv4 address with its
// mark; then figure columns go, the least read first (Jitter, StDev, Wrst, Best, Last,
// Snt, Avg, Loss%), and the verdict last of all. The heading and the reasons wrap; the
// lines under the rows are left for the terminal to cut.
std::vector<std::string> WatchTableLines(const TRouteState& State, const std::locale& Locale,
                                         size_t Width = 0);

// "ROUND TTL:LOSS:LAST ...": the round's number, then per TTL the loss so far (percent,
// one decimal) and this round's time (milliseconds, three decimals) or "*" for no
// answer; in the C locale's numbers, for scripts. Round is the latest added to State.
std::string WatchRoundLine(const TRouteState& State, const TRound& Round);

}  // namespace orbitrace
