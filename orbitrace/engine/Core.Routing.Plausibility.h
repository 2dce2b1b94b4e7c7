#pragma once

// Places that cannot be true. Light in fibre covers about 100 km per millisecond of
// round-trip time (out and back), and the source lies within that reach of every hop
// that answered, so two answering, located hops j and k whose places lie further apart
// than 100 km/ms x ((RTT_j + 1) + (RTT_k + 1)) cannot both be right (the + 1 allows for
// round-trip times counted in whole milliseconds). No knowledge of where the user sits
// is needed.

#include "Core.Routing.Records.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orbitrace {

inline constexpr double kFibreKmPerMs = 100.0;

struct TImplausibleHop {
  size_t Index;        // into the hop list (TTL - 1)
  std::string Reason;  // for a person: which hop it contradicts, and by how much
};

// The fewest hops whose removal leaves every pair of located hops consistent (an exact
// minimum, found as the largest consistent set; among equal answers the one that keeps
// the hops nearest the source), in hop order. Silent and unlocated hops take no part,
// nor do places known only to a country or a wide region: they claim no point.
std::vector<TImplausibleHop> FindImplausibleHops(const TComputerList& ComputerList,
                                                 const TLocationList& LocationList);

}  // namespace orbitrace
