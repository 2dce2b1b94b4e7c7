#pragma once

// Places from routers' host names, checked by the route's own times. A name may say
// which city a router stands in; the database often knows such a router only by its
// country. A hint is taken only where the speed of light allows it, by the rule of the
// impossible-place marks (Core.Routing.Plausibility.h).

#include "Core.Routing.Records.h"
#include "Places.NameHints.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace orbitrace {

// What a host name says of its place (TPlaceIndex::Hint, or a test's own); called on the
// worker's thread, so it must be safe to call from any thread.
using TNameHintReader = std::function<std::optional<TNameHint>(const std::string& HostName)>;

// The hint each answering address's name gave; addresses without one are absent.
using TNameHints = std::unordered_map<TIPAddr, TNameHint, TIPAddrRawHash, TIPAddrRawEqual>;

// Applies Hints to Locations, which hold the database's answers (or none, for an
// address the database did not know):
// 1. Hints are checked in hop order against the answering hops that are points of the
//    route (TLocationItem::IsRoutePoint), before and after alike: a hop whose hint was
//    taken stands at its hint's city; a hop without a hint at its database place. A hop
//    whose own hint is rejected or not yet checked takes no part: its database place is
//    what a hint would replace, and a precise one that contradicts a taken hint is left
//    to the impossible-place marks.
// 2. Two hops j and k agree when their places lie at most
//    kFibreKmPerMs x ((RTT_j + 1) + (RTT_k + 1)) km apart. An address at several hops
//    must agree at each of them.
// 3. Among a hint's places, the first (the likeliest) that agrees with every hop of 1 is
//    taken: its city, country and coordinates, kNameHintAccuracyKm, source Name; the
//    database's answer is kept aside (when it had one) and the network stays, and so do
//    the country's name and continent when the country is the same (otherwise the
//    country's code stands for its name).
// 4. A hint that no place passes is rejected, with the reason for its likeliest place;
//    the database's place (or none) stays. A hop's own database place never rejects its
//    hint: a router known only to its owner's country is what hints are for.
// Every hint checked is recorded on its location (TLocationItem::NameHint).
void ApplyNameHints(const TComputerList& Hops, const TNameHints& Hints, TLocationList& Locations);

// 12345 as "12,345": distances in the reasons.
std::string GroupedNumber(long Value);

}  // namespace orbitrace
