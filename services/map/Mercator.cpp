/*
 * Converts latitude and longitude to the unit world square and back, and builds and tests bounding
 * boxes there. A box can be tested against another shifted by whole worlds, and NearestCopyX picks
 * the copy of an x nearest a reference.
 */
#include "Mercator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orbitrace {

// Infinite bounds make the first Extend set all four sides, and IsEmpty holds until then.
TWorldBox TWorldBox::Empty() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  return {kInf, kInf, -kInf, -kInf};
}

void TWorldBox::Extend(const TWorldPoint& P) {
  MinX = std::min(MinX, P.X);
  MinY = std::min(MinY, P.Y);
  MaxX = std::max(MaxX, P.X);
  MaxY = std::max(MaxY, P.Y);
}

bool TWorldBox::Intersects(const TWorldBox& Other, double ShiftX) const {
  return MinX + ShiftX <= Other.MaxX && MaxX + ShiftX >= Other.MinX && MinY <= Other.MaxY &&
         MaxY >= Other.MinY;
}

TWorldPoint ProjectLatLng(double Lat, double Lng) {
  const double Clamped = std::clamp(Lat, -kMercatorMaxLat, kMercatorMaxLat);
  const double Phi = Clamped * std::numbers::pi / 180.0;
  // Example: latitude 0 gives tan(pi/4) = 1 and log 0, so y is 0.5.
  const double Y = 0.5 - std::log(std::tan(std::numbers::pi / 4 + Phi / 2)) / (2 * std::numbers::pi);
  return {(Lng + 180.0) / 360.0, std::clamp(Y, 0.0, 1.0)};
}

double LatFromWorldY(double Y) {
  const double N = std::numbers::pi * (1 - 2 * Y);
  return std::atan(std::sinh(N)) * 180.0 / std::numbers::pi;
}

double LngFromWorldX(double X) {
  return X * 360.0 - 180.0;
}

double NearestCopyX(double X, double Reference) {
  // Example: X 0.9 with Reference 0.1 rounds -0.8 to -1, giving -0.1, a tenth of a world west of
  // the reference.
  return X + std::round(Reference - X);
}

}  // namespace orbitrace
