#pragma once

// The route summary: great-circle length through the located hops and the target's
// round-trip time.

#include "Core.Routing.Records.h"
#include "Core.Routing.Types.h"

#include <cstdint>

namespace orbitrace {

inline constexpr double kEarthRadius = 6371000;  // metres, mean radius
inline constexpr double kDegToRad = 0.017453292519943295;

// One leg in whole metres (haversine, rounded halves to even); P and C hold latitude
// in X and longitude in Y, in degrees.
uint32_t LegDistance(const TPointF& P, const TPointF& C);

// The sum of the legs between consecutive located hops, each rounded by itself. A hop
// that is silent, has no entry or is no point of the route (TLocationItem::IsRoutePoint)
// is passed over.
uint32_t GetDistance(const TComputerList& ComputerList, const TLocationList& LocationList);

// The last hop's RTT when it is the target's echo reply, else 0. Needs a hop.
uint32_t GetRouteRtt(const TComputerList& ComputerList);
// The route ended with the target's echo reply: its RTT counts even when it is 0 (an
// answer within the same millisecond). False for an empty list.
bool TargetAnswered(const TComputerList& ComputerList);

}  // namespace orbitrace
