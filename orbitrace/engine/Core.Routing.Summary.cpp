#include "Core.Routing.Summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orbitrace {

namespace {

bool IsSet(const TPointF& Point) { return Point.X != 0 || Point.Y != 0; }

// Narrows a coordinate to a float; a value from the service beyond the float's range
// saturates instead of being undefined.
float ToFloat(double Value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(Value, -kMax, kMax));
}

}  // namespace

uint32_t LegDistance(const TPointF& P, const TPointF& C) {
  const double phi1 = P.X, lambda1 = P.Y, phi2 = C.X, lambda2 = C.Y;
  const double r1 = static_cast<float>(phi1 * DegToRad);
  const double r2 = static_cast<float>(phi2 * DegToRad);
  const double dPhi = (phi2 - phi1) * DegToRad;
  const double dLambda = (lambda1 - lambda2) * DegToRad;
  double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
             std::cos(r1) * std::cos(r2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
  // Rounding can push a past 1 for near-antipodal points, and a coordinate out of
  // range (the service's own) can give anything: keep sqrt's arguments in range.
  if (!std::isfinite(a)) return 0;
  a = std::clamp(a, 0.0, 1.0);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<uint32_t>(std::nearbyint(c * EarthRadius));
}

uint32_t GetDistance(const TComputerList& ComputerList, const TLocationList& LocationList) {
  uint32_t sum = 0;
  TPointF previous, current;
  for (const auto& hop : ComputerList) {
    if (hop->Result() == prNone) continue;
    TLocationItem* location = nullptr;
    if (!LocationList.TryGetValue(hop->IPAddr(), location) || !location->HasLocation()) continue;
    const TPointF position{ToFloat(location->Lat()), ToFloat(location->Long())};
    if (!IsSet(previous)) {
      previous = position;
    } else if (!IsSet(current)) {
      current = position;
    } else {
      previous = current;
      current = position;
    }
    if (IsSet(previous) && IsSet(current)) sum += LegDistance(previous, current);
  }
  return sum;
}

uint32_t GetRouteRtt(const TComputerList& ComputerList) {
  const TComputerItem& last = ComputerList.Last();
  return last.Result() == prSuccess ? last.RTT() : 0;
}

bool TargetAnswered(const TComputerList& ComputerList) {
  return ComputerList.Count() > 0 && ComputerList.Last().Result() == prSuccess;
}

}  // namespace orbitrace
