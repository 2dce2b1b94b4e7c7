#include "Core.Routing.Summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orbitrace {

namespace {

bool IsSet(const TPointF& Point) {
  return Point.X != 0 || Point.Y != 0;
}

// Narrows a coordinate to a float; a value from the service beyond the float's range
// saturates instead of being undefined.
float ToFloat(double Value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(Value, -kMax, kMax));
}

}  // namespace

uint32_t LegDistance(const TPointF& P, const TPointF& C) {
  const double Phi1 = P.X, Lambda1 = P.Y, Phi2 = C.X, Lambda2 = C.Y;
  const double R1 = static_cast<float>(Phi1 * kDegToRad);
  const double R2 = static_cast<float>(Phi2 * kDegToRad);
  const double DPhi = (Phi2 - Phi1) * kDegToRad;
  const double DLambda = (Lambda1 - Lambda2) * kDegToRad;
  double A = std::sin(DPhi / 2) * std::sin(DPhi / 2) +
             std::cos(R1) * std::cos(R2) * std::sin(DLambda / 2) * std::sin(DLambda / 2);
  // Rounding can push A past 1 for near-antipodal points, and a coordinate out of
  // range (the service's own) can give anything: keep sqrt's arguments in range.
  if (!std::isfinite(A))
    return 0;
  A = std::clamp(A, 0.0, 1.0);
  const double Angle = 2 * std::atan2(std::sqrt(A), std::sqrt(1 - A));
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<uint32_t>(std::nearbyint(Angle * kEarthRadius));
}

uint32_t GetDistance(const TComputerList& ComputerList, const TLocationList& LocationList) {
  uint32_t Sum = 0;
  TPointF Previous, Current;
  for (const auto& Hop : ComputerList) {
    if (Hop->Result() == prNone)
      continue;
    TLocationItem* Location = nullptr;
    if (!LocationList.TryGetValue(Hop->IPAddr(), Location) || !Location->IsRoutePoint())
      continue;
    const TPointF Position{ToFloat(Location->Lat()), ToFloat(Location->Long())};
    if (!IsSet(Previous)) {
      Previous = Position;
    } else if (!IsSet(Current)) {
      Current = Position;
    } else {
      Previous = Current;
      Current = Position;
    }
    if (IsSet(Previous) && IsSet(Current))
      Sum += LegDistance(Previous, Current);
  }
  return Sum;
}

uint32_t GetRouteRtt(const TComputerList& ComputerList) {
  const TComputerItem& Last = ComputerList.Last();
  return Last.Result() == prSuccess ? Last.RTT() : 0;
}

bool TargetAnswered(const TComputerList& ComputerList) {
  return ComputerList.Count() > 0 && ComputerList.Last().Result() == prSuccess;
}

}  // namespace orbitrace
