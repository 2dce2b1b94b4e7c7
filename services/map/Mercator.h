#pragma once

// Web Mercator in normalized world coordinates: the whole map is the unit square,
// x growing east from the 180th meridian, y growing south from the top edge.

namespace orbitrace {

// The latitude at which the Mercator square ends (y = 0 or 1).
constexpr double kMercatorMaxLat = 85.05112877980659;

struct TWorldPoint {
  double X;
  double Y;
};

struct TWorldBox {
  double MinX, MinY, MaxX, MaxY;

  static TWorldBox Empty();
  void Extend(const TWorldPoint& P);
  bool IsEmpty() const { return MinX > MaxX; }
  bool Intersects(const TWorldBox& Other, double ShiftX) const;
};

// Latitudes beyond the square are clamped to its edge.
TWorldPoint ProjectLatLng(double Lat, double Lng);
double LatFromWorldY(double Y);
double LngFromWorldX(double X);
// X moved by whole worlds to lie nearest Reference: a segment from Reference to it then
// takes the short way round, over the 180th meridian if need be.
double NearestCopyX(double X, double Reference);

}  // namespace orbitrace
