#pragma once

// Whether a route's map can show any of its hops, and if not, why: the window says it
// over a map that shows none.

#include "Core.Routing.Records.h"

namespace orbitrace {

enum class TRoutePlacement {
  Placed,         // at least one hop has a position
  NoHopAnswered,  // every probe went unanswered (or nothing was probed)
  SpecialOnly,    // every address that answered is private or reserved
  NotInDatabase,  // some answered from an ordinary address, and none has a position
  CountryOnly,    // some have a position, but none more precise than a country or region
};

TRoutePlacement RoutePlacement(const TComputerList& ComputerList, const TLocationList& LocationList);

}  // namespace orbitrace
